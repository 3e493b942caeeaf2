// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's own certificate viewer: a modal dialog that shows what a person checking a
// correspondent's certificate needs to see.

#include "core/certificates/CertificateDetails.h"
#include "platform/certificates/CertificateContext.h"
#include "platform/crypto/StoreApi.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;

namespace korvelin::ui {

class TCertificateViewer : public QDialog {
    Q_OBJECT

public:
    // Stands in for the viewer's modal loop (tests answer it this way); an empty hook restores it.
    using ExecHook = std::function<void(TCertificateViewer&)>;

    // `trustLine`: the stores' verdict on the certificate (CertificateTrustLine), marked as the
    // validity is when `trusted` is false; no line when it is empty.
    TCertificateViewer(core::CertificateDetails details, QWidget* parent, std::string trustLine = {},
                       bool trusted = true);

    static void setExecHook(ExecHook hook);
    int execute();

    const core::CertificateDetails& details() const { return details_; }

    QTabWidget* pages = nullptr;
    QLabel* validityLabel = nullptr;
    QLabel* trustLabel = nullptr;
    QLabel* privateKeyLabel = nullptr;
    QTableWidget* fieldList = nullptr;
    QPlainTextEdit* fieldValue = nullptr;
    QPushButton* okButton = nullptr;

private:
    QWidget* createGeneralPage();
    QWidget* createFieldsPage();
    void showField(int row);

    core::CertificateDetails details_;
    std::string trustLine_;
    bool trusted_;
};

// Shows the certificate in the viewer, modally over `parent`; validity, and trust as the stores'
// certificates and revocation lists give it, are judged at this moment.
void ShowCertificateViewer(QWidget* parent, platform::StoreApi& api, const platform::CertificateContext& certificate);

}  // namespace korvelin::ui
