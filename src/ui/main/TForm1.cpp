// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/TForm1.h"

#include "core/check/CheckSignature.h"
#include "core/files/OutputName.h"
#include "core/protocol/ShowProtocol.h"
#include "core/providers/ProviderDiscovery.h"
#include "core/sign/SignAndEncrypt.h"
#include "core/status/FileStatusTexts.h"
#include "core/status/StatusText.h"
#include "core/trust/SigningTrust.h"
#include "core/trust/TrustStatusText.h"
#include "core/version/AppVersion.h"
#include "platform/fs/PosixError.h"
#include "platform/system/PlatformError.h"
#include "ui/application/KorvelinApplication.h"
#include "ui/certdlg/SelectCertificate.h"
#include "ui/forms/FormFont.h"
#include "ui/forms/PickerKeys.h"
#include "ui/html/WriteHtml.h"
#include "ui/main/ActionBinding.h"
#include "ui/main/MessageBox.h"
#include "ui/main/StatusPanel.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QShowEvent>

#include <sys/stat.h>

#include <cerrno>

namespace korvelin::ui {

namespace {

core::CertificateReference reference(int store, const QString& subject, const QString& issuer, const QString& serial,
                                     const QString& thumbprint)
{
    return {store, subject.toStdString(), issuer.toStdString(), serial.toStdString(), thumbprint.toStdString()};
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
    , selectCertificate_([this](int& store, QString& subject, QString& issuer, QString& serial, QString& thumbprint) {
        return SelectCertificate(services_, store, subject, issuer, serial, thumbprint);
    })
{
    setupUi(this);
    setFont(formFont(font().pointSize()));
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5, Label6})
        fitLabelToText(label);
    createStatusPanel();
    setKeyboardOrder();
    bindButtonToAction(Button1, acDo);
    bindButtonToAction(Button2, acCheckSign);
    connectHandlers();
    if (services_.stores != nullptr)
        services_.stores->setPasswordPrompt(&passwordPrompt_);
    FormCreate();
}

TForm1::~TForm1()
{
    job_.cancelAndWait();
    CloseStores();
    if (services_.stores != nullptr) {
        services_.stores->setPasswordPrompt(nullptr);
        services_.stores->setUnsafePathSink(nullptr);
    }
}

void TForm1::setKeyboardOrder()
{
    // The page control's tabs first, then each page's controls in their designed order; hidden
    // pages are passed over, and Tab after the last control comes back to the tabs.
    QWidget* const order[] = {ExPageControl1->tabBar(), Button1, cbProv, eFileIn, eFileOut, ePrivCert, ePubCert,
                              WebBrowser1, eFileSigned, Button2};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
    // Tab leaves the pane instead of moving between its links.
    WebBrowser1->setTabChangesFocus(true);
}

void TForm1::createStatusPanel()
{
    QFont font = formFont(10);
    font.setBold(true);
    StatusBar1->setFont(font);

    statusPanel_ = new StatusPanel(StatusBar1);
    statusPanel_->setObjectName(QStringLiteral("StatusPanel"));
    statusPanel_->setMinimumWidth(50);
    QPalette palette = statusPanel_->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    statusPanel_->setPalette(palette);
    StatusBar1->addWidget(statusPanel_, 1);
    // The whole status text, however much of it the panel shows, from the status line's menu.
    auto* copyStatus = new QAction(QStringLiteral("Копировать"), StatusBar1);
    copyStatus->setObjectName(QStringLiteral("CopyStatus"));
    connect(copyStatus, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(statusPanel_->status()); });
    StatusBar1->addAction(copyStatus);
    StatusBar1->setContextMenuPolicy(Qt::ActionsContextMenu);

    // While a job runs: its progress, and the way to stop it. The status panel keeps its texts.
    progressBar_ = new QProgressBar(StatusBar1);
    progressBar_->setObjectName(QStringLiteral("JobProgress"));
    progressBar_->setRange(0, 100);
    progressBar_->setFormat(QStringLiteral("%p%"));
    progressBar_->setFont(this->font());
    progressBar_->setMaximumWidth(160);
    progressBar_->hide();
    cancelButton_ = new QPushButton(QStringLiteral("Отмена"), StatusBar1);
    cancelButton_->setObjectName(QStringLiteral("JobCancel"));
    cancelButton_->setFont(this->font());
    cancelButton_->hide();
    StatusBar1->addPermanentWidget(progressBar_);
    StatusBar1->addPermanentWidget(cancelButton_);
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
    PickerKeys::attach(eFileIn, SpeedButton1);
    PickerKeys::attach(eFileSigned, SpeedButton2);
    PickerKeys::attach(ePrivCert, SpeedButton4);
    PickerKeys::attach(ePubCert, SpeedButton5);

    connect(ExPageControl1, &TExPageControl::changing, this, &TForm1::ExPageControl1Changing);
    connect(ExPageControl1, &TExPageControl::changed, this, &TForm1::ExPageControl1Change);

    connect(&job_, &BackgroundJob::progressed, progressBar_, &QProgressBar::setValue);
    connect(&job_, &BackgroundJob::finished, this, &TForm1::jobFinished);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { job_.cancel(); });

    setAcceptDrops(true);
    for (QWidget* field : {static_cast<QWidget*>(eFileIn), static_cast<QWidget*>(eFileOut),
                           static_cast<QWidget*>(eFileSigned), static_cast<QWidget*>(ePrivCert),
                           static_cast<QWidget*>(ePubCert), static_cast<QWidget*>(cbProv)})
        field->installEventFilter(this);
    if (QWidget* edit = cbProv->lineEdit())
        edit->installEventFilter(this);
}

void TForm1::openFile(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (absolute.endsWith(QStringLiteral(".vq7"), Qt::CaseInsensitive)) {
        ExPageControl1->setCurrentWidget(ExTabSheet2);
        chooseReceivedFile(absolute);
    } else {
        ExPageControl1->setCurrentWidget(ExTabSheet1);
        chooseInputFile(absolute);
    }
}

void TForm1::openCommandLineFile(const QString& path)
{
    openFile(path);
    // A file that is not there stays chosen, as a name typed into the field does, and the status
    // line says so at once rather than when the job starts.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    struct stat found {};
    const QByteArray name = QFile::encodeName(absolute);
    if (::stat(name.constData(), &found) != 0)
        ShowStatus(QString::fromStdString(
                       core::OpenFailedText(absolute.toStdString(), platform::errorFromErrno(errno))),
                   platform::error::success);
}

void TForm1::chooseInputFile(const QString& path)
{
    eFileIn->setText(path);
    eFileOut->setText(QString::fromStdString(core::ProposeOutputName(path.toStdString())));
}

void TForm1::chooseReceivedFile(const QString& path)
{
    WriteHtml({}, WebBrowser1);
    ShowStatus(QString(), platform::error::success);
    eFileSigned->setText(path);
}

std::optional<QString> TForm1::droppedFile(const QMimeData* data, bool dropped)
{
    const QList<QUrl> urls = data != nullptr ? data->urls() : QList<QUrl>();
    if (urls.size() == 1 && urls.front().isLocalFile())
        return urls.front().toLocalFile();
    if (dropped && !urls.isEmpty())
        ShowStatus(urls.size() > 1 ? QStringLiteral("Перетащите один файл, а не несколько.")
                                   : QStringLiteral("Перетащите файл с этого компьютера."),
                   platform::error::success);
    return std::nullopt;
}

void TForm1::dropFile(QObject* target, const QString& path)
{
    if (target == eFileIn)
        chooseInputFile(path);
    else if (target == eFileOut)
        eFileOut->setText(path);
    else if (target == eFileSigned)
        chooseReceivedFile(path);
    else if (ExPageControl1->currentWidget() == ExTabSheet2)
        chooseReceivedFile(QFileInfo(path).absoluteFilePath());
    else
        openFile(path);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (!job_.running() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    if (job_.running())
        return;
    if (const auto path = droppedFile(event->mimeData(), true)) {
        dropFile(this, *path);
        event->acceptProposedAction();
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        // While a job runs no key changes a field; moving on and Escape (the job's cancel) still work.
        if (!job_.running())
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        return key != Qt::Key_Tab && key != Qt::Key_Backtab && key != Qt::Key_Escape;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!drag->mimeData()->hasUrls())
            return false;
        if (job_.running())
            drag->ignore();
        else
            drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData()->hasUrls())
            return false;
        if (job_.running())
            return true;
        if (const auto path = droppedFile(drop->mimeData(), true)) {
            // The combo box's edit part stands for the box.
            dropFile(watched == cbProv->lineEdit() ? static_cast<QObject*>(cbProv) : watched, *path);
            drop->acceptProposedAction();
        }
        return true;
    }
    default:
        return QMainWindow::eventFilter(watched, event);
    }
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && job_.running()) {
        job_.cancel();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TForm1::FormCreate()
{
    FSignerName.clear();
    FSignerIssuer.clear();
    FSignerSerial.clear();
    FSignerThumbprint.clear();
    FSignerStore = 0;
    FRecipientName.clear();
    FRecipientIssuer.clear();
    FRecipientSerial.clear();
    FRecipientThumbprint.clear();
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
    if (!event->spontaneous())
        focusFirstControl();
}

void TForm1::focusFirstControl()
{
    // The first control of the visible page that takes focus, in the keyboard order.
    ExPageControl1->tabBar()->setFocus(Qt::OtherFocusReason);
    focusNextChild();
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
    bool enabled = !job_.running();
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
    acCheckSign->setEnabled(!eFileSigned->text().isEmpty() && !job_.running());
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
    chooseInputFile(OpenDialog.fileName());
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
    if (selectCertificate_(FSignerStore, FSignerName, FSignerIssuer, FSignerSerial, FSignerThumbprint))
        ePrivCert->setText(FSignerName);
    showStoreNotices();
}

void TForm1::SpeedButton5Click()
{
    beginStoreNotices();
    if (selectCertificate_(FRecipientStore, FRecipientName, FRecipientIssuer, FRecipientSerial, FRecipientThumbprint))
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
    if (job_.running())
        return;
    core::SignRequest request;
    request.inputName = eFileIn->text().toStdString();
    request.outputName = eFileOut->text().toStdString();
    request.providerName = cbProv->currentText().toStdString();
    // Read from the list now; the job reads it, and meets its index error, where the operation
    // asks for the type.
    const int providerIndex = cbProv->currentIndex();
    const platform::ProviderType providerType = providerIndex < 0 ? 0 : cbProv->itemData(providerIndex).toUInt();
    request.providerType = [providerIndex, providerType] {
        if (providerIndex < 0)
            throw platform::PlatformError("List index out of bounds (" + std::to_string(providerIndex) + ")");
        return providerType;
    };
    request.signer = signerReference();
    request.recipient = recipientReference();
    if (!signAnywayDespiteTrust(request.signer, request.recipient)) {
        ShowStatus(QString::fromUtf8(core::cancelledText.data(), static_cast<qsizetype>(core::cancelledText.size())),
                   platform::error::success);
        return;
    }
    beginStoreNotices();
    startJob([this, request, showStatus = statusFromJob()](const core::JobControl& control) {
        core::SignAndEncrypt(request, services_, showStatus, control);
    });
}

bool TForm1::signAnywayDespiteTrust(const core::CertificateReference& signer,
                                    const core::CertificateReference& recipient)
{
    if (services_.stores == nullptr)
        return true;
    const std::vector<std::string> problems = core::SigningTrustProblems(services_, signer, recipient);
    if (problems.empty())
        return true;
    QStringList lines;
    for (const std::string& problem : problems)
        lines.append(QString::fromStdString(problem));
    const QString text = lines.join(QLatin1Char('\n'));
    if (askToSignAnyway_)
        return askToSignAnyway_(text);
    return AskMessageBox(this, (text + QStringLiteral("\n\nПодписать файл всё равно?")).toStdString(),
                         "Проверка сертификатов", "Продолжить", "Отмена");
}

void TForm1::CheckSignature()
{
    if (job_.running())
        return;
    beginStoreNotices();
    const QString received = eFileSigned->text();
    startJob([this, received, showStatus = statusFromJob()](const core::JobControl& control) {
        // The stores' verdict on the signer, told as the page is shown; nothing for a trusted one.
        std::string trustText;
        core::CheckOptions options;
        options.signerTrust = [&trustText](const platform::ChainVerification& trust) {
            trustText = core::TrustStatusText(trust);
        };
        core::CheckSignature(
            QFile::encodeName(received).toStdString(), services_, FStores, showStatus,
            [this, received, &trustText](const std::string& archivePath,
                                         const std::shared_ptr<platform::OpenFile>& written) {
                // The archive is read from the file the check wrote, and the page shown, on the
                // window's thread.
                const QString archive = QFile::decodeName(archivePath.c_str());
                const QString trust = QString::fromStdString(trustText);
                job_.runOnOwnerThread([this, archive, received, written, trust] {
                    showTrustText(trust);
                    ShowProtocol(archive, received, written);
                });
            },
            control, options);
    });
}

void TForm1::showTrustText(const QString& text)
{
    if (text.isEmpty())
        return;
    // The verdict on the first signer goes before what is told of the others.
    const QString status = statusPanel_->status();
    statusPanel_->setStatus(status.isEmpty() ? text : text + QLatin1Char(' ') + status);
}

void TForm1::ShowProtocol(const QString& archivePath, const QString& receivedName,
                          const std::shared_ptr<platform::OpenFile>& archive)
{
    core::ShowProtocol(*FUnZip, QFile::encodeName(archivePath).toStdString(), archive, receivedName.toStdString(),
                       [this](const std::string& page) { WriteHtml(page, WebBrowser1); });
}

core::StatusSink TForm1::statusFromJob()
{
    return [this](std::string_view text, platform::ErrorCode code) {
        const QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        job_.runOnOwnerThread([this, line, code] { ShowStatus(line, code); });
    };
}

void TForm1::startJob(BackgroundJob::Work work)
{
    if (job_.running())
        return;
    ShowStatus(QString(), platform::error::success);
    job_.start(std::move(work));
    setBusy(true);
}

void TForm1::jobFinished(std::exception_ptr failure)
{
    setBusy(false);
    // The job has ended (its thread joined): what it noted about the stores is safe to read.
    showStoreNotices();
    if (failure)
        KorvelinApplication::runHandler([&] { std::rethrow_exception(failure); });
}

void TForm1::setBusy(bool busy)
{
    progressBar_->setValue(0);
    progressBar_->setVisible(busy);
    // The focus waits on "Отмена" while the job runs, so that disabling the command sends it nowhere.
    const bool focusOnCancel = focusWidget() == cancelButton_;
    if (busy)
        focusBeforeJob_ = focusWidget();
    cancelButton_->setVisible(busy);
    if (busy)
        cancelButton_->setFocus(Qt::OtherFocusReason);
    for (QWidget* picker : {static_cast<QWidget*>(SpeedButton1), static_cast<QWidget*>(SpeedButton2),
                            static_cast<QWidget*>(SpeedButton4), static_cast<QWidget*>(SpeedButton5)})
        picker->setEnabled(!busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    acDoUpdate();
    acCheckSignUpdate();
    if (!busy && focusOnCancel)
        restoreFocusAfterJob();
}

void TForm1::restoreFocusAfterJob()
{
    QWidget* target = focusBeforeJob_;
    focusBeforeJob_ = nullptr;
    const auto canTakeFocus = [](const QWidget* widget) {
        return widget != nullptr && widget->isVisible() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus;
    };
    if (!canTakeFocus(target))
        target = ExPageControl1->currentWidget() == ExTabSheet2 ? Button2 : Button1;
    if (canTakeFocus(target))
        target->setFocus(Qt::OtherFocusReason);
    else
        focusFirstControl();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (job_.running())
        job_.cancelAndWait();
    QMainWindow::closeEvent(event);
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
    statusPanel_->setStatus(QString::fromStdString(core::StatusText(text.toStdString(), code)));
}

void TForm1::beginStoreNotices()
{
    storeNotices_.clear();
    if (services_.stores == nullptr)
        return;
    services_.stores->setUnsafePathSink([this](const platform::UnsafeStorePath& unsafe) {
        const QString name = QFile::decodeName(unsafe.path.c_str());
        if (unsafe.readableByOthers)
            storeNotices_.append(QStringLiteral("Закрытый ключ \"%1\" доступен для чтения другим пользователям").arg(name));
        else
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
    const QString status = statusPanel_->status();
    statusPanel_->setStatus(status.isEmpty() ? notice : status + QLatin1Char(' ') + notice);
    storeNotices_.clear();
}

QString TForm1::statusText() const
{
    return statusPanel_->status();
}

core::CertificateReference TForm1::signerReference() const
{
    return reference(FSignerStore, FSignerName, FSignerIssuer, FSignerSerial, FSignerThumbprint);
}

core::CertificateReference TForm1::recipientReference() const
{
    return reference(FRecipientStore, FRecipientName, FRecipientIssuer, FRecipientSerial, FRecipientThumbprint);
}

}  // namespace korvelin::ui
