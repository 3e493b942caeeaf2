#include "ui/main/TForm1.h"

#include "core/check/CheckSignature.h"
#include "core/files/OutputName.h"
#include "core/protocol/ShowProtocol.h"
#include "core/providers/ProviderDiscovery.h"
#include "core/sign/SignAndEncrypt.h"
#include "core/status/StatusText.h"
#include "core/version/AppVersion.h"
#include "platform/system/PlatformError.h"
#include "ui/application/KorvelinApplication.h"
#include "ui/certdlg/SelectCertificate.h"
#include "ui/forms/FormFont.h"
#include "ui/html/WriteHtml.h"
#include "ui/main/ActionBinding.h"
#include "ui/main/MessageBox.h"

#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QShowEvent>

namespace korvelin::ui {

namespace {

core::CertificateReference reference(int store, const QString& subject, const QString& issuer, const QString& serial)
{
    return {store, subject.toStdString(), issuer.toStdString(), serial.toStdString()};
}

// Sizes a label to its text, keeping its right edge where the form places it, so that the labels'
// right edges stay lined up whatever the font's widths.
void fitLabelToText(QLabel* label)
{
    const QRect designed = label->geometry();
    const int width = label->sizeHint().width();
    label->setGeometry(designed.right() + 1 - width, designed.y(), width, designed.height());
}

}  // namespace

TForm1::TForm1(platform::PlatformServices services, QWidget* parent)
    : QMainWindow(parent)
    , services_(services)
    , selectCertificate_([this](int& store, QString& subject, QString& issuer, QString& serial) {
        return SelectCertificate(services_, store, subject, issuer, serial);
    })
{
    setupUi(this);
    setFont(formFont(font().pointSize()));
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5, Label6})
        fitLabelToText(label);
    createStatusPanel();
    bindButtonToAction(Button1, acDo);
    bindButtonToAction(Button2, acCheckSign);
    connectHandlers();
    if (services_.stores != nullptr)
        services_.stores->setPasswordPrompt(&passwordDialog_);
    FormCreate();
}

TForm1::~TForm1()
{
    CloseStores();
    if (services_.stores != nullptr) {
        services_.stores->setPasswordPrompt(nullptr);
        services_.stores->setUnsafePathSink(nullptr);
    }
}

void TForm1::createStatusPanel()
{
    QFont font = formFont(10);
    font.setBold(true);
    StatusBar1->setFont(font);

    statusPanel_ = new QLabel(StatusBar1);
    statusPanel_->setObjectName(QStringLiteral("StatusPanel"));
    statusPanel_->setMinimumWidth(50);
    QPalette palette = statusPanel_->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    statusPanel_->setPalette(palette);
    StatusBar1->addWidget(statusPanel_, 1);
}

void TForm1::connectHandlers()
{
    connect(acDo, &QAction::triggered, this, [this] { KorvelinApplication::runHandler([this] { acDoExecute(); }); });
    connect(acCheckSign, &QAction::triggered, this,
            [this] { KorvelinApplication::runHandler([this] { acCheckSignExecute(); }); });

    connect(cbProv, &QComboBox::editTextChanged, this, &TForm1::acDoUpdate);
    connect(cbProv, &QComboBox::currentTextChanged, this, &TForm1::acDoUpdate);
    for (QLineEdit* edit : {ePrivCert, ePubCert, eFileIn, eFileOut})
        connect(edit, &QLineEdit::textChanged, this, &TForm1::acDoUpdate);
    connect(eFileSigned, &QLineEdit::textChanged, this, &TForm1::acCheckSignUpdate);

    connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm1::SpeedButton2Click);
    connect(SpeedButton4, &QToolButton::clicked, this, &TForm1::SpeedButton4Click);
    connect(SpeedButton5, &QToolButton::clicked, this, &TForm1::SpeedButton5Click);

    connect(ExPageControl1, &TExPageControl::changing, this, &TForm1::ExPageControl1Changing);
    connect(ExPageControl1, &TExPageControl::changed, this, &TForm1::ExPageControl1Change);
}

void TForm1::FormCreate()
{
    FSignerName.clear();
    FSignerIssuer.clear();
    FSignerSerial.clear();
    FSignerStore = 0;
    FRecipientName.clear();
    FRecipientIssuer.clear();
    FRecipientSerial.clear();
    FRecipientStore = 7;
    ExPageControl1->setCurrentWidget(ExTabSheet1);
    FUnZip = std::make_unique<platform::ZipReader>();
    FUnZip->setMessageBox(
        [this](const std::string& text, const std::string& caption) { ShowMessageBox(this, text, caption); });
    CloseStores();
    setWindowTitle(windowTitle() + QStringLiteral(" (") + QString::fromStdString(core::GetAppVersion())
                   + QStringLiteral(")"));
    acDoUpdate();
    acCheckSignUpdate();
}

void TForm1::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        FormShow();
    QMainWindow::showEvent(event);
}

void TForm1::FormShow()
{
    FillProviders(cbProv);
}

void TForm1::FillProviders(QComboBox* list)
{
    list->clear();
    list->clearEditText();
    for (const core::ProviderEntry& entry : core::FillProviders(*services_.providers))
        list->addItem(QString::fromStdString(entry.name), QVariant::fromValue(entry.type));
    list->setCurrentIndex(-1);
    list->clearEditText();
}

void TForm1::acDoUpdate()
{
    const QString texts[] = {cbProv->currentText(), ePrivCert->text(), ePubCert->text(), eFileIn->text(),
                             eFileOut->text()};
    bool enabled = true;
    for (const QString& text : texts) {
        if (text.isEmpty()) {
            enabled = false;
            break;
        }
    }
    acDo->setEnabled(enabled);
}

void TForm1::acDoExecute()
{
    SignAndEncrypt();
}

void TForm1::acCheckSignUpdate()
{
    acCheckSign->setEnabled(!eFileSigned->text().isEmpty());
}

void TForm1::acCheckSignExecute()
{
    WriteHtml({}, WebBrowser1);
    ShowStatus(QString(), platform::error::success);
    CheckSignature();
}

void TForm1::SpeedButton1Click()
{
    if (!OpenDialog.execute(this))
        return;
    eFileIn->setText(OpenDialog.fileName());
    eFileOut->setText(QString::fromStdString(core::ProposeOutputName(eFileIn->text().toStdString())));
}

void TForm1::SpeedButton2Click()
{
    WriteHtml({}, WebBrowser1);
    ShowStatus(QString(), platform::error::success);
    if (OpenDialog.execute(this))
        eFileSigned->setText(OpenDialog.fileName());
}

void TForm1::SpeedButton4Click()
{
    beginStoreNotices();
    if (selectCertificate_(FSignerStore, FSignerName, FSignerIssuer, FSignerSerial))
        ePrivCert->setText(FSignerName);
    showStoreNotices();
}

void TForm1::SpeedButton5Click()
{
    beginStoreNotices();
    if (selectCertificate_(FRecipientStore, FRecipientName, FRecipientIssuer, FRecipientSerial))
        ePubCert->setText(FRecipientName);
    showStoreNotices();
}

void TForm1::ExPageControl1Change()
{
    ShowStatus(QString(), platform::error::success);
}

void TForm1::ExPageControl1Changing(bool& /*allowChange*/)
{
    ShowStatus(QString(), platform::error::success);
}

void TForm1::SignAndEncrypt()
{
    core::SignRequest request;
    request.inputName = eFileIn->text().toStdString();
    request.outputName = eFileOut->text().toStdString();
    request.providerName = cbProv->currentText().toStdString();
    request.providerType = [this] { return selectedProviderType(); };
    request.signer = signerReference();
    request.recipient = recipientReference();
    beginStoreNotices();
    const auto noticesShown = qScopeGuard([this] { showStoreNotices(); });
    core::SignAndEncrypt(request, services_, [this](std::string_view text, platform::ErrorCode code) {
        ShowStatus(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), code);
    });
}

platform::ProviderType TForm1::selectedProviderType() const
{
    const int index = cbProv->currentIndex();
    if (index < 0)
        throw platform::PlatformError("List index out of bounds (" + std::to_string(index) + ")");
    return cbProv->itemData(index).toUInt();
}

void TForm1::CheckSignature()
{
    beginStoreNotices();
    const auto noticesShown = qScopeGuard([this] { showStoreNotices(); });
    core::CheckSignature(
        QFile::encodeName(eFileSigned->text()).toStdString(), services_, FStores,
        [this](std::string_view text, platform::ErrorCode code) {
            ShowStatus(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), code);
        },
        [this](const std::string& archivePath) { ShowProtocol(QFile::decodeName(archivePath.c_str())); });
}

void TForm1::ShowProtocol(const QString& archivePath)
{
    core::ShowProtocol(*FUnZip, QFile::encodeName(archivePath).toStdString(), eFileSigned->text().toStdString(),
                       [this](const std::string& page) { WriteHtml(page, WebBrowser1); });
}

platform::StoreHandle TForm1::OpenAllStores()
{
    return core::OpenAllStores(*services_.stores, FStores, [this](std::string_view text, platform::ErrorCode code) {
        ShowStatus(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), code);
    });
}

void TForm1::CloseStores()
{
    core::CloseStores(FStores);
}

platform::CertificateHandle TForm1::FindCertificate(platform::CertificateStore& store, const QString& issuer,
                                                    const QString& serial)
{
    return core::FindCertificate(*services_.stores, store, issuer.toStdString(), serial.toStdString());
}

platform::IntegerBlob TForm1::SerialToBlob(const QString& serial)
{
    return core::SerialToBlob(serial.toStdString());
}

void TForm1::ShowStatus(const QString& text, platform::ErrorCode code)
{
    statusPanel_->setText(QString::fromStdString(core::StatusText(text.toStdString(), code)));
}

void TForm1::beginStoreNotices()
{
    storeNotices_.clear();
    if (services_.stores == nullptr)
        return;
    services_.stores->setUnsafePathSink([this](const platform::UnsafeStorePath& unsafe) {
        const QString name = QFile::decodeName(unsafe.path.c_str());
        storeNotices_.append(unsafe.ownedByAnother
                                 ? QStringLiteral("Пропущено \"%1\": владелец — другой пользователь").arg(name)
                                 : QStringLiteral("Пропущено \"%1\": запись разрешена другим пользователям").arg(name));
    });
}

void TForm1::showStoreNotices()
{
    if (storeNotices_.isEmpty())
        return;
    QString notice = storeNotices_.front();
    if (storeNotices_.size() > 1)
        notice += QStringLiteral(" (и ещё %1)").arg(storeNotices_.size() - 1);
    notice += QLatin1Char('.');
    const QString status = statusPanel_->text();
    statusPanel_->setText(status.isEmpty() ? notice : status + QLatin1Char(' ') + notice);
    storeNotices_.clear();
}

QString TForm1::statusText() const
{
    return statusPanel_->text();
}

core::CertificateReference TForm1::signerReference() const
{
    return reference(FSignerStore, FSignerName, FSignerIssuer, FSignerSerial);
}

core::CertificateReference TForm1::recipientReference() const
{
    return reference(FRecipientStore, FRecipientName, FRecipientIssuer, FRecipientSerial);
}

}  // namespace korvelin::ui
