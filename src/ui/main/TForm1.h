#pragma once

// The main window: the sign-and-encrypt page, the check page, the status line and the user's two
// certificate choices.

#include "core/certificates/CertificateReference.h"
#include "core/stores/StoreLookup.h"
#include "platform/PlatformServices.h"
#include "platform/system/SystemError.h"
#include "platform/zip/ZipReader.h"
#include "ui/main/OpenFileDialog.h"
#include "ui/main/PasswordDialog.h"
#include "ui_main.h"

#include <QMainWindow>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

class QLabel;

namespace korvelin::ui {

class TForm1 : public QMainWindow, public Ui::TForm1 {
    Q_OBJECT

public:
    // Stands in for the certificate dialog; same contract as SelectCertificate.
    using CertificateSelector = std::function<bool(int& store, QString& subject, QString& issuer, QString& serial)>;

    explicit TForm1(platform::PlatformServices services, QWidget* parent = nullptr);
    ~TForm1() override;

    // Puts `text`, followed by the system's description of `code` when it is not 0, into the status line.
    void ShowStatus(const QString& text, platform::ErrorCode code);
    QString statusText() const;

    core::CertificateReference signerReference() const;
    core::CertificateReference recipientReference() const;

    OpenFileDialog OpenDialog;
    void setCertificateSelector(CertificateSelector selector) { selectCertificate_ = std::move(selector); }
    // Stands in for the message box in which the ZIP reader reports.
    void setZipMessageBox(platform::ZipReader::MessageBox box) { FUnZip->setMessageBox(std::move(box)); }

    // Fills `list` with the providers that offer all three GOST algorithms; selects none.
    void FillProviders(QComboBox* list);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void acDoUpdate();
    void acDoExecute();
    void acCheckSignUpdate();
    void acCheckSignExecute();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void ExPageControl1Change();
    void ExPageControl1Changing(bool& allowChange);

    void SignAndEncrypt();
    // The type carried by the chosen provider-list entry; throws when no entry is chosen.
    platform::ProviderType selectedProviderType() const;
    void CheckSignature();
    void ShowProtocol(const QString& archivePath);

    platform::StoreHandle OpenAllStores();
    void CloseStores();
    platform::CertificateHandle FindCertificate(platform::CertificateStore& store, const QString& issuer,
                                                const QString& serial);
    platform::IntegerBlob SerialToBlob(const QString& serial);

    void createStatusPanel();
    void connectHandlers();
    // A job's stores start telling afresh of what they pass over for its owner or mode; after the
    // job, the first such path (and how many more) follows the status text.
    void beginStoreNotices();
    void showStoreNotices();

    platform::PlatformServices services_;
    CertificateSelector selectCertificate_;
    QLabel* statusPanel_ = nullptr;
    PasswordDialog passwordDialog_{this};
    QStringList storeNotices_;

    QString FSignerName;
    QString FSignerIssuer;
    QString FSignerSerial;
    int FSignerStore = 0;
    QString FRecipientName;
    QString FRecipientIssuer;
    QString FRecipientSerial;
    int FRecipientStore = 7;
    core::StoreSlots FStores;
    std::unique_ptr<platform::ZipReader> FUnZip;
};

}  // namespace korvelin::ui
