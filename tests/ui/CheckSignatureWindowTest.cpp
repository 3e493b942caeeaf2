// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/TForm1.h"

#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/fs/PosixFileSystem.h"
#include "support/FakeProviderApi.h"
#include "support/PeerMessages.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

namespace korvelin::ui {
namespace {

using test::KeyFile;

// The test CA's name, on a root that may issue certificates.
test::IssuedCertificate makeRoot()
{
    test::CertificateDraft draft;
    draft.subject = test::CertificateFactory::authorityName();
    draft.serial = {0x01};
    draft.basicConstraints = "critical,CA:TRUE";
    draft.keyUsage = "critical,keyCertSign,cRLSign";
    return test::CertificateFactory::selfSigned(draft);
}

test::IssuedCertificate issue(const test::IssuedCertificate& root, const std::string& name,
                              std::vector<std::uint8_t> serial)
{
    test::CertificateDraft draft;
    draft.subject = {{"CN", name}};
    draft.serial = std::move(serial);
    return test::CertificateFactory::issueBy(draft, root);
}

// The window on the real stores, files and messages, checking files that the openssl command made;
// the root of the certificates is a root of the stores.
class WindowCheck : public testing::Test {
protected:
    test::TestStoreHome home;
    test::IssuedCertificate root = makeRoot();
    test::IssuedCertificate me = issue(root, "Получатель", {0x21});
    test::IssuedCertificate sender = issue(root, "Отправитель", {0x10});
    test::OpenSslPeer peer;
    test::TemporaryDirectory folder;

    test::FakeProviderApi providers{{}};
    platform::OpenSslStoreApi stores;
    platform::PosixFileSystem files;
    platform::OpenSslMessageApi messages{stores};
    TForm1 form{platform::PlatformServices{&providers, &stores, &files, &messages}};

    // "Протокол проверки" in Windows-1251, as the page is written.
    const std::string page = "<html><body><p>\xCF\xF0\xEE\xF2\xEE\xEA\xEE\xEB \xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE8</p></body></html>";
    const std::string archive = test::zipArchive({{.name = "docs/report.htm", .data = page, .method = 8},
                                                  {.name = "data.bin", .data = "payload"}});

    void SetUp() override
    {
        home.put("Root", "root", root);
        home.put("My", "me", me, KeyFile::plain);
        home.put("AddressBook", "sender", sender, KeyFile::none);
        form.ExPageControl1->setCurrentWidget(form.ExTabSheet2);
    }

    void TearDown() override
    {
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(platform::OpenSslStoreApi::liveCertificates(), 0U);
        EXPECT_EQ(platform::OpenSslMessageApi::liveMessages(), 0U);
        EXPECT_EQ(platform::PosixFileSystem::liveFiles(), 0U);
    }

    std::string receive(const test::IssuedCertificate& signer, bool signedAttributes)
    {
        const auto received = folder / "report.vq7";
        test::writeFile(received, test::peerEncrypt(peer, test::peerSign(peer, archive, {&signer}, signedAttributes), me));
        return received.string();
    }
};

TEST_F(WindowCheck, APeerMessageIsCheckedAndItsPageShown)
{
    for (const bool attributes : {false, true}) {
        form.WebBrowser1->setHtml("<p>earlier page</p>");
        form.ShowStatus("earlier status", 0);
        form.eFileSigned->setText(QString::fromStdString(receive(sender, attributes)));

        form.Button2->click();
        form.waitForJob();

        EXPECT_EQ(form.statusText(), "");
        EXPECT_EQ(form.WebBrowser1->toPlainText(), "Протокол проверки");
        EXPECT_EQ(test::readFile(folder / "report.zip"), archive);
    }
}

// Started with Space on "Проверить", the check gives the focus back to that button, not to the tabs.
TEST_F(WindowCheck, TheFocusComesBackToTheCommandAfterTheCheck)
{
    form.show();
    form.eFileSigned->setText(QString::fromStdString(receive(sender, false)));
    form.Button2->setFocus();
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(form.Button2, &space);
    }
    ASSERT_TRUE(form.jobRunning());
    EXPECT_EQ(form.focusWidget(), form.cancelButton());
    form.waitForJob();
    EXPECT_EQ(form.statusText(), "");
    EXPECT_EQ(form.focusWidget(), form.Button2);
}

TEST_F(WindowCheck, AFailureShowsItsTextWithAnEmptyPane)
{
    const test::IssuedCertificate stranger = issue(root, "Посторонний", {0x44});
    form.WebBrowser1->setHtml("<p>earlier page</p>");
    form.eFileSigned->setText(QString::fromStdString(receive(stranger, false)));

    form.Button2->click();
    form.waitForJob();

    EXPECT_EQ(form.statusText(), "Ошибка при поиске подходящего сертификата (Объект или свойство не найдено).");
    EXPECT_EQ(form.WebBrowser1->toPlainText(), "");
    EXPECT_FALSE(std::filesystem::exists(folder / "report.zip"));
}

// A second signer whose signature does not verify is told after the usual success, with the page
// shown; a first signer that two certificates of the stores match is refused as signing refuses it.
TEST_F(WindowCheck, AnotherSignersFailureAndAnAmbiguousSignerAreTold)
{
    const test::IssuedCertificate colleague = issue(root, "Коллега", {0x20});
    home.put("AddressBook", "colleague", colleague);
    const auto received = folder / "report.vq7";
    const std::string both = test::peerSign(peer, archive, {&sender, &colleague}, false);
    test::writeFile(received, test::peerEncrypt(peer, test::withSignatureBroken(both, 1), me));
    form.eFileSigned->setText(QString::fromStdString(received.string()));
    form.Button2->click();
    form.waitForJob();
    EXPECT_EQ(form.statusText(), "Подпись другого подписавшего (Коллега) не подтверждена.");
    EXPECT_EQ(form.WebBrowser1->toPlainText(), "Протокол проверки");

    home.put("TrustedPeople", "twin", issue(root, "Отправитель", {0x10}));
    std::filesystem::remove(folder / "report.zip");
    test::writeFile(received, test::peerEncrypt(peer,
                                                test::peerSign(peer, archive, {&sender}, false,
                                                               test::NamedBy::issuerAndSerial, false),
                                                me));
    form.Button2->click();
    form.waitForJob();
    EXPECT_EQ(form.statusText(), "Сертификат определён неоднозначно: издателю \"CN=Тестовый УЦ, O=Корвелин тест, "
                                 "C=RU\" с серийным номером 10 отвечает больше одного сертификата.");
    EXPECT_FALSE(std::filesystem::exists(folder / "report.zip"));
}

}  // namespace
}  // namespace korvelin::ui

namespace korvelin::ui {
namespace {

// The stores' verdict on the signer follows the check on the status line, the page shown as ever;
// a trusted signer leaves the line empty.
TEST_F(WindowCheck, TheVerdictOnTheSignerIsToldOnTheStatusLine)
{
    test::CertificateDraft strangerDraft;
    strangerDraft.subject = {{"CN", "Незнакомец"}};
    const test::IssuedCertificate stranger = test::CertificateFactory::selfSigned(strangerDraft);
    home.put("AddressBook", "stranger", stranger);
    const test::IssuedCertificate colleague = issue(root, "Коллега", {0x20});
    home.put("AddressBook", "colleague", colleague);
    const auto received = folder / "report.vq7";
    form.eFileSigned->setText(QString::fromStdString(received.string()));
    const auto check = [&](const std::string& signedMessage) {
        test::writeFile(received, test::peerEncrypt(peer, signedMessage, me));
        std::filesystem::remove(folder / "report.zip");
        form.Button2->click();
        form.waitForJob();
        EXPECT_EQ(form.WebBrowser1->toPlainText(), "Протокол проверки");
        EXPECT_EQ(test::readFile(folder / "report.zip"), archive);
        return form.statusText().toStdString();
    };

    EXPECT_EQ(check(test::peerSign(peer, archive, {&sender}, true)), "");
    EXPECT_EQ(check(test::peerSign(peer, archive, {&stranger}, false)),
              "Подпись верна, но сертификату подписавшего нет доверия: он самоподписан и не входит в доверенные "
              "корневые центры сертификации.");

    {
        const platform::StoreHandle rootStore = stores.openSystemStore("Root");
        ASSERT_TRUE(rootStore);
        ASSERT_EQ(stores.addEncodedCrl(*rootStore, test::CertificateFactory::issueCrl(
                                                       {.revoked = {{{0x10}, "20261201000000Z", 1}}}, root)),
                  platform::CrlAddition::added);
    }
    const std::string revoked = "Подпись верна, но сертификат подписавшего отозван 01.12.2026.";
    EXPECT_EQ(check(test::peerSign(peer, archive, {&sender}, false)), revoked);
    // Told before what became of another signer.
    EXPECT_EQ(check(test::withSignatureBroken(test::peerSign(peer, archive, {&sender, &colleague}, false), 1)),
              revoked + " Подпись другого подписавшего (Коллега) не подтверждена.");
}

}  // namespace
}  // namespace korvelin::ui
