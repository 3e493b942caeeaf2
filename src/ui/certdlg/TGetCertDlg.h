// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The certificate dialog: one tab per certificate store, the certificate list of the selected
// store with its two filters, OK and cancel, and popup commands that show a certificate, import
// certificates from files (also dropped on the list) and remove one.

#include "core/stores/CertificateImport.h"
#include "core/status/CertificateStoreTexts.h"
#include "platform/PlatformServices.h"
#include "platform/certificates/CertificateContext.h"
#include "platform/crypto/StoreApi.h"
#include "ui/dialogs/OpenFileDialog.h"
#include "ui/dialogs/WindowPasswordPrompt.h"
#include "ui_CertDlg.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <vector>

class QMessageBox;
class QProgressDialog;

namespace korvelin::ui {

// The modal results of the dialog's buttons.
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;

class TGetCertDlg : public QDialog, public Ui::TGetCertDlg {
    Q_OBJECT

public:
    // Shows a certificate modally over the dialog.
    using ViewerProc
        = std::function<void(QWidget* parent, platform::StoreApi& api, const platform::CertificateContext& certificate)>;
    // Binds the viewer; an empty result is a failed binding.
    using ViewerBinder = std::function<ViewerProc()>;
    // Stands in for the dialog's modal loop (tests answer it this way); an empty hook restores it.
    using ExecHook = std::function<void(TGetCertDlg&)>;
    // Stands in for the modal loop of the dialog's message boxes: the question before a removal and
    // the report of an import (tests answer them this way); an empty hook restores it.
    using MessageHook = std::function<void(QMessageBox&)>;
    // Hears of each step of an import's progress, with the dialog that shows it (tests cancel
    // through it); an empty hook hears nothing.
    using ProgressHook = std::function<void(QProgressDialog&)>;

    explicit TGetCertDlg(platform::PlatformServices services, QWidget* parent = nullptr);

    static void setExecHook(ExecHook hook);
    // Replaces the binding of the viewer and forgets the viewer bound so far (for tests); an empty
    // binder restores the program's own viewer.
    static void setViewerBinder(ViewerBinder binder);
    static void setMessageHook(MessageHook hook);
    static void setProgressHook(ProgressHook hook);

    // Runs the dialog modally; its modal result.
    int execute();

    // The text of a cell of the selected row; empty when there is none.
    QString selectedCell(int column) const;
    // The thumbprint of the selected row's certificate, which names it alone; empty when there is none.
    QString selectedThumbprint() const;

    // The file dialog of "Импортировать…".
    OpenFileDialog ImportDialog;
    // Imports the files into the store of the selected tab (a certificate with its private key into
    // "Личные"), asking for a container's password, shows the list with the imported certificate
    // selected and reports the outcome in one message box. The files are read off the window's
    // thread, with a progress dialog whose cancel stops the import between two key derivations.
    void importFiles(const QStringList& files);

    friend bool SelectCertificate(const platform::PlatformServices& services, int& store, QString& subjectName,
                                  QString& issuerName, QString& serial, QString& thumbprint);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Files dropped on the list are imported.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void tabChange();
    void cbGostClick();
    void cbLRDClick();
    void N1Click();
    void ShowCertificate(int storeIndex, const QString& thumbprint);
    void FillGrid(int storeIndex);

    void showPopupMenu(const QPoint& position);

    void N2Click();
    void N3Click();
    void updatePopupItems();
    // Fills the list of store `storeIndex`, selecting the row of `thumbprint`, else row
    // `fallbackRow` (or the last); true when the row of `thumbprint` is listed.
    bool fillAndSelect(int storeIndex, const QString& thumbprint, int fallbackRow);
    // Shows the certificate the import brought (one of the selected tab's store first); false
    // when the filters hide it.
    bool showImported(const std::vector<core::ImportOutcome>& outcomes);
    void runMessageBox(QMessageBox& box);
    // Fills in the reports of `imports`, one file after another, on a thread of its own.
    void runImports(std::vector<core::FileImport>& imports, const core::ImportOptions& options);

    platform::PlatformServices services_;
    int FStoreIndex = 0;
    WindowPasswordPrompt passwordPrompt_{this};
};

}  // namespace korvelin::ui
