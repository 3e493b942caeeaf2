// SPDX-License-Identifier: GPL-3.0-or-later
// Opens the main window or the certificate dialog on a demo home (XDG_DATA_HOME made by
// `korvelin-cli demo`), in the state a screenshot shows, and keeps it open until killed:
//   korvelin-screenshot-scene sign|progress|password|check|certdlg|certdlg-menu
// sign: both certificates chosen, the sample file signed for the correspondent; progress: the same
// for files/large.bin (which the caller makes, large enough for a job of some seconds), and
// "progress" printed once the job is a third done, so that the picture shows it running; password:
// the same signing with the signer's key protected by a password (which the caller does), a wrong
// password typed into the first dialog, and the second dialog left open; check: the received file
// checked and its protocol page shown; certdlg: the certificate dialog on "Личные"; certdlg-menu: the
// same with the popup menu of its first row open.

#include "core/certificates/CertificateList.h"
#include "platform/PlatformServices.h"
#include "platform/stores/StoreLocation.h"
#include "ui/application/KorvelinApplication.h"
#include "ui/certdlg/SelectCertificate.h"
#include "ui/certdlg/TGetCertDlg.h"
#include "ui/dialogs/PasswordDialog.h"
#include "ui/main/TForm1.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <cstring>
#include <iostream>
#include <utility>

using namespace korvelin;

namespace {

// Chooses the first certificate of the store, as a user would in the dialog.
bool chooseFirst(platform::StoreApi& stores, int& store, QString& subject, QString& issuer, QString& serial,
                 QString& thumbprint)
{
    const auto listed = core::ListCertificates(stores, store, {});
    if (listed.empty())
        return false;
    subject = QString::fromStdString(listed.front().row[core::columnSubject]);
    issuer = QString::fromStdString(listed.front().row[core::columnIssuer]);
    serial = QString::fromStdString(listed.front().row[core::columnSerial]);
    thumbprint = QString::fromStdString(listed.front().thumbprint);
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    ui::KorvelinApplication application(argc, argv);
    const std::string scene = argc > 1 ? argv[1] : "";
    const platform::PlatformServices services = platform::systemServices();
    ui::setCertificateServices(services);
    const auto files = platform::userStoresRoot().parent_path().parent_path() / "files";

    if (scene == "certdlg" || scene == "certdlg-menu") {
        if (scene == "certdlg-menu") {
            QTimer::singleShot(500, [] {
                if (auto* dialog = qobject_cast<ui::TGetCertDlg*>(QApplication::activeModalWidget())) {
                    const QRect row = dialog->grid->visualRect(dialog->grid->model()->index(0, 1));
                    dialog->PopupMenu1->popup(dialog->grid->viewport()->mapToGlobal(row.center()));
                }
            });
        }
        int store = 0;
        QString subject, issuer, serial, thumbprint;
        ui::SelectCertificate(services, store, subject, issuer, serial, thumbprint);
        return 0;
    }
    if (scene != "sign" && scene != "progress" && scene != "password" && scene != "check") {
        std::cerr << "usage: korvelin-screenshot-scene sign|progress|password|check|certdlg|certdlg-menu\n";
        return 2;
    }
    if (scene == "password") {
        ui::PasswordDialog::setExecHook([](ui::PasswordDialog& dialog) {
            static int shown = 0;
            dialog.passwordEdit->setText(QStringLiteral("неверный"));
            if (++shown == 1)
                dialog.okButton->click();
            else
                dialog.exec();
        });
    }
    const auto input = files / (scene == "progress" ? "large.bin" : "report.txt");

    ui::TForm1 form(services);
    form.setCertificateSelector(
        [&services](int& store, QString& subject, QString& issuer, QString& serial, QString& thumbprint) {
            return chooseFirst(*services.stores, store, subject, issuer, serial, thumbprint);
        });
    form.show();
    QTimer::singleShot(300, &form, [&] {
        if (scene != "check") {
            form.cbProv->setCurrentIndex(0);
            form.SpeedButton4->click();
            form.SpeedButton5->click();
            form.OpenDialog.setPrompt([&](QWidget*, const QString&) { return QString::fromStdString(input.string()); });
            form.SpeedButton1->click();
            QTimer::singleShot(300, &form, [&form] { form.Button1->click(); });
        } else {
            form.ExPageControl1->setCurrentIndex(1);
            form.OpenDialog.setPrompt([&](QWidget*, const QString&) { return QString::fromStdString((files / "protocol.vq7").string()); });
            form.SpeedButton2->click();
            form.Button2->click();
        }
    });
    if (scene == "progress") {
        QObject::connect(form.progressBar(), &QProgressBar::valueChanged, &form, [](int percent) {
            static bool told = false;
            if (percent >= 33 && !std::exchange(told, true))
                std::cout << "progress" << std::endl;
        });
    }
    return application.exec();
}
