// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The main window: the sign-and-encrypt page, the check page, the status line and the user's two
// certificate choices.

#include "core/certificates/CertificateReference.h"
#include "core/stores/StoreLookup.h"
#include "platform/PlatformServices.h"
#include "platform/system/SystemError.h"
#include "platform/zip/ZipReader.h"
#include "ui/jobs/BackgroundJob.h"
#include "ui/dialogs/OpenFileDialog.h"
#include "ui/dialogs/WindowPasswordPrompt.h"
#include "ui_main.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <optional>

#include <array>
#include <functional>
#include <memory>

class QLabel;
class QMimeData;
class QProgressBar;
class QPushButton;

namespace korvelin::ui {

class StatusPanel;

class TForm1 : public QMainWindow, public Ui::TForm1 {
    Q_OBJECT

public:
    // Stands in for the certificate dialog; same contract as SelectCertificate.
    using CertificateSelector
        = std::function<bool(int& store, QString& subject, QString& issuer, QString& serial, QString& thumbprint)>;

    explicit TForm1(platform::PlatformServices services, QWidget* parent = nullptr);
    ~TForm1() override;

    // Puts `text`, followed by the system's description of `code` when it is not 0, into the status line.
    void ShowStatus(const QString& text, platform::ErrorCode code);
    QString statusText() const;

    core::CertificateReference signerReference() const;
    core::CertificateReference recipientReference() const;

    OpenFileDialog OpenDialog;
    void setCertificateSelector(CertificateSelector selector) { selectCertificate_ = std::move(selector); }
    // Asks whether to sign although the certificates have the problems given, one a line; true goes on.
    using SignAnywayQuestion = std::function<bool(const QString& problems)>;
    // Stands in for the message box that asks it; an empty one restores the box.
    void setSignAnywayQuestion(SignAnywayQuestion question) { askToSignAnyway_ = std::move(question); }
    // Stands in for the message box in which the ZIP reader reports.
    void setZipMessageBox(platform::ZipReader::MessageBox box) { FUnZip->setMessageBox(std::move(box)); }

    // Fills `list` with the providers that offer all three GOST algorithms; selects none.
    void FillProviders(QComboBox* list);

    // Chooses `path` as a file given on the command line or dropped on the window is chosen: a
    // .vq7 file as the received file on the check page, any other file as the file to sign.
    void openFile(const QString& path);
    // openFile for the file named on the command line; one that is not there is named in the
    // status line, with the system's reason.
    void openCommandLineFile(const QString& path);

    // Signing and checking run on a thread of their own, one at a time.
    bool jobRunning() const { return job_.running(); }
    // Waits for the running job's end, handling events meanwhile (for tests and for closing).
    void waitForJob() { job_.waitForEnd(); }
    // Asks the running job to stop, as the cancel button and Esc do.
    void cancelJob() { job_.cancel(); }
    QProgressBar* progressBar() const { return progressBar_; }
    QPushButton* cancelButton() const { return cancelButton_; }

protected:
    void showEvent(QShowEvent* event) override;
    // Closing during a job cancels it and waits for its end, so that nothing is left half-written.
    void closeEvent(QCloseEvent* event) override;
    // Esc cancels the running job.
    void keyPressEvent(QKeyEvent* event) override;
    // Files dropped on the window, or on one of its fields.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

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
    // Before a signing: true when the stores vouch for both certificates or the user goes on
    // despite the problems they are shown.
    bool signAnywayDespiteTrust(const core::CertificateReference& signer, const core::CertificateReference& recipient);
    void CheckSignature();
    // Puts the verdict on a checked file's signer before the status line's text.
    void showTrustText(const QString& text);
    // The page of the archive at `archivePath`, read from `archive` where the check gives its file.
    void ShowProtocol(const QString& archivePath, const QString& receivedName,
                      const std::shared_ptr<platform::OpenFile>& archive = nullptr);

    platform::StoreHandle OpenAllStores();
    void CloseStores();
    platform::CertificateHandle FindCertificate(platform::CertificateStore& store, const QString& issuer,
                                                const QString& serial);
    platform::IntegerBlob SerialToBlob(const QString& serial);

    void createStatusPanel();
    void setKeyboardOrder();
    void focusFirstControl();
    // Gives the focus back to the control that had it before the job, else to the page's command.
    void restoreFocusAfterJob();
    void connectHandlers();
    // A job's stores start telling afresh of what they pass over for its owner or mode; after the
    // job, the first such path (and how many more) follows the status text.
    void beginStoreNotices();
    void showStoreNotices();

    // Starts `work` on the job thread with the window busy; its status texts reach the status line.
    // The one local file a drop carries; nothing (and a status text on a drop) otherwise.
    std::optional<QString> droppedFile(const QMimeData* data, bool dropped);
    void dropFile(QObject* target, const QString& path);
    void chooseInputFile(const QString& path);
    void chooseReceivedFile(const QString& path);

    void startJob(BackgroundJob::Work work);
    void jobFinished(std::exception_ptr failure);
    void setBusy(bool busy);
    // A status sink for the job thread: each text is shown on the window's thread, in order.
    core::StatusSink statusFromJob();

    platform::PlatformServices services_;
    CertificateSelector selectCertificate_;
    SignAnywayQuestion askToSignAnyway_;
    StatusPanel* statusPanel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPointer<QWidget> focusBeforeJob_;
    BackgroundJob job_;
    WindowPasswordPrompt passwordPrompt_{this};
    QStringList storeNotices_;

    QString FSignerName;
    QString FSignerIssuer;
    QString FSignerSerial;
    QString FSignerThumbprint;
    int FSignerStore = 0;
    QString FRecipientName;
    QString FRecipientIssuer;
    QString FRecipientSerial;
    QString FRecipientThumbprint;
    int FRecipientStore = 7;
    core::StoreSlots FStores;
    std::unique_ptr<platform::ZipReader> FUnZip;
};

}  // namespace korvelin::ui
