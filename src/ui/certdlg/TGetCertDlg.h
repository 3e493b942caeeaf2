#pragma once

// The certificate dialog: one tab per certificate store, the certificate list of the selected
// store with its two filters, OK and cancel, and a popup command that shows a certificate.

#include "platform/PlatformServices.h"
#include "platform/crypto/CertificateContext.h"
#include "platform/crypto/StoreApi.h"
#include "ui_CertDlg.h"

#include <QDialog>

#include <functional>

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

    explicit TGetCertDlg(platform::PlatformServices services, QWidget* parent = nullptr);

    static void setExecHook(ExecHook hook);
    // Replaces the binding of the viewer and forgets the viewer bound so far (for tests); an empty
    // binder restores the program's own viewer.
    static void setViewerBinder(ViewerBinder binder);

    // Runs the dialog modally; its modal result.
    int execute();

    // The text of a cell of the selected row; empty when there is none.
    QString selectedCell(int column) const;
    // The thumbprint of the selected row's certificate, which names it alone; empty when there is none.
    QString selectedThumbprint() const;

    friend bool SelectCertificate(const platform::PlatformServices& services, int& store, QString& subjectName,
                                  QString& issuerName, QString& serial, QString& thumbprint);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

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

    platform::PlatformServices services_;
    int FStoreIndex = 0;
};

}  // namespace korvelin::ui
