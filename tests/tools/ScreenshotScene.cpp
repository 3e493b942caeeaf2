// SPDX-License-Identifier: GPL-3.0-or-later
// Opens the main window or the certificate dialog on a demo home (XDG_DATA_HOME made by
// `korvelin-cli demo`), in the state a screenshot shows, and keeps it open until killed:
//   korvelin-screenshot-scene sign|progress|password|check|check-revoked|status-long|certdlg|certdlg-menu
// sign: both certificates chosen, the sample file signed for the correspondent; progress: the same
// for files/large.bin (which the caller makes, large enough for a job of some seconds), and
// "progress" printed once the job is a third done, so that the picture shows it running; password:
// the same signing with the signer's key protected by a password (which the caller does), a wrong
// password typed into the first dialog, and the second dialog left open; check: the received file
// checked and its protocol page shown; check-revoked: a signer of a root of its own, put into the
// stores with a list of that root that revokes the signer, signs the received file's archive for
// you, and that file is checked, the verdict on the status line; status-long: a check of a file
// that is not there, deep in folders, so that the status text is cut, with its tooltip shown; certdlg: the certificate dialog on "Личные"; certdlg-menu: the
// same with the popup menu of its first row open.

#include "core/certificates/CertificateList.h"
#include "core/check/CheckSignature.h"
#include "core/providers/ProviderDiscovery.h"
#include "core/sign/SignAndEncrypt.h"
#include "platform/certificates/CertificateFactory.h"
#include "platform/PlatformServices.h"
#include "platform/stores/StoreLocation.h"
#include "ui/application/KorvelinApplication.h"
#include "ui/certdlg/SelectCertificate.h"
#include "ui/certdlg/TGetCertDlg.h"
#include "ui/dialogs/PasswordDialog.h"
#include "ui/main/TForm1.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <cstring>
#include <filesystem>
#include <fstream>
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

void writeStoreFile(const std::filesystem::path& file, const std::string& content, std::filesystem::perms mode)
{
    std::ofstream(file, std::ios::binary) << content;
    std::filesystem::permissions(file, mode);
}

// Puts the revoked signer into the stores and has it sign the demo's received content for you (the
// first certificate of Личные) into files/revoked/protocol.vq7, which it returns.
std::filesystem::path prepareRevokedSigner(const platform::PlatformServices& services,
                                           const std::filesystem::path& files)
{
    const core::StatusSink quiet = [](std::string_view, platform::ErrorCode) {};
    const auto folder = files / "revoked";
    std::filesystem::create_directories(folder);
    core::StoreSlots storeSlots;
    core::CheckOptions check;
    check.archivePath = (folder / "content.zip").string();
    core::CheckSignature((files / "protocol.vq7").string(), services, storeSlots, quiet,
                         [](const std::string&, const std::shared_ptr<platform::OpenFile>&) {}, {}, check);

    core::SignRequest request;
    request.recipient.store = 0;
    QString subject, issuer, serial, thumbprint;
    chooseFirst(*services.stores, request.recipient.store, subject, issuer, serial, thumbprint);
    request.recipient = {0, subject.toStdString(), issuer.toStdString(), serial.toStdString(), thumbprint.toStdString()};

    platform::CertificateDraft rootDraft;
    rootDraft.subject = {{"CN", "Учебный УЦ"}, {"O", "Корвелин демо"}};
    rootDraft.key = platform::KeyKind::gost2012_256;
    rootDraft.basicConstraints = "critical,CA:TRUE";
    rootDraft.keyUsage = "critical,keyCertSign,cRLSign";
    const platform::IssuedCertificate root = platform::CertificateFactory::selfSigned(rootDraft);
    platform::CertificateDraft signerDraft;
    signerDraft.subject = {{"CN", "Сидоров Сидор"}};
    signerDraft.serial = {0x5A};
    signerDraft.key = platform::KeyKind::gost2012_256;
    const platform::IssuedCertificate signer = platform::CertificateFactory::issueBy(signerDraft, root);
    const auto stores = platform::userStoresRoot();
    const auto der = [](const platform::IssuedCertificate& certificate) {
        const std::vector<std::uint8_t> bytes = certificate.der();
        return std::string(bytes.begin(), bytes.end());
    };
    using std::filesystem::perms;
    writeStoreFile(stores / "Root" / "zz-revocation-root.cer", der(root),
                   perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    writeStoreFile(stores / "My" / "zz-revoked-signer.cer", der(signer),
                   perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    writeStoreFile(stores / "My" / "zz-revoked-signer.key", signer.pkcs8Pem(), perms::owner_read | perms::owner_write);
    platform::CrlDraft list;
    list.revoked = {{{0x5A}, "20261201000000Z", 1}};
    if (const platform::StoreHandle rootStore = services.stores->openSystemStore("Root"))
        services.stores->addEncodedCrl(*rootStore, platform::CertificateFactory::issueCrl(list, root));

    const std::vector<core::ProviderEntry> providers = core::FillProviders(*services.providers);
    if (!providers.empty()) {
        request.providerName = providers.front().name;
        request.providerType = [type = providers.front().type] { return type; };
    }
    request.signer = {0, "Сидоров Сидор", "Учебный УЦ", "5A"};
    request.inputName = check.archivePath;
    request.outputName = (folder / "protocol.vq7").string();
    core::SignAndEncrypt(request, services, quiet);
    return folder / "protocol.vq7";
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
    if (scene != "sign" && scene != "progress" && scene != "password" && scene != "check"
        && scene != "check-revoked" && scene != "status-long") {
        std::cerr << "usage: korvelin-screenshot-scene sign|progress|password|check|check-revoked|status-long|certdlg|"
                     "certdlg-menu\n";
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
    const auto received = scene == "check-revoked" ? prepareRevokedSigner(services, files)
        : scene == "status-long" ? files / "Входящие" / "2026" / "декабрь" / "Отдел расчётов" / "protocol-2026-12-18.vq7"
                                 : files / "protocol.vq7";

    ui::TForm1 form(services);
    form.setCertificateSelector(
        [&services](int& store, QString& subject, QString& issuer, QString& serial, QString& thumbprint) {
            return chooseFirst(*services.stores, store, subject, issuer, serial, thumbprint);
        });
    // The scene signs as a user who goes on whatever the stores say of the certificates.
    form.setSignAnywayQuestion([](const QString&) { return true; });
    form.show();
    QTimer::singleShot(300, &form, [&] {
        if (scene != "check" && scene != "check-revoked" && scene != "status-long") {
            form.cbProv->setCurrentIndex(0);
            form.SpeedButton4->click();
            form.SpeedButton5->click();
            form.OpenDialog.setPrompt([&](QWidget*, const QString&) { return QString::fromStdString(input.string()); });
            form.SpeedButton1->click();
            QTimer::singleShot(300, &form, [&form] { form.Button1->click(); });
        } else {
            form.ExPageControl1->setCurrentIndex(1);
            form.OpenDialog.setPrompt([&](QWidget*, const QString&) { return QString::fromStdString(received.string()); });
            form.SpeedButton2->click();
            form.Button2->click();
        }
    });
    if (scene == "status-long") {
        QTimer::singleShot(900, &form, [&form] {
            auto* panel = form.findChild<QLabel*>(QStringLiteral("StatusPanel"));
            const QPoint over = panel->mapToGlobal(QPoint(panel->width() / 3, panel->height() / 2));
            QCursor::setPos(over);
            // Where a tooltip would fall below the window's bottom edge, the picture shows it above.
            const QPoint above = panel->mapToGlobal(QPoint(0, -3 * panel->height()));
            QTimer::singleShot(300, panel, [panel, above] {
                QToolTip::showText(above, panel->toolTip(), panel, {}, 60000);
            });
        });
    }
    if (scene == "progress") {
        QObject::connect(form.progressBar(), &QProgressBar::valueChanged, &form, [](int percent) {
            static bool told = false;
            if (percent >= 33 && !std::exchange(told, true))
                std::cout << "progress" << std::endl;
        });
    }
    return application.exec();
}
