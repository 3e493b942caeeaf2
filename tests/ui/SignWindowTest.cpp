// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/TForm1.h"

#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/fs/PosixFileSystem.h"
#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"
#include "support/TestStoreHome.h"
#include "ui/application/KorvelinApplication.h"
#include "ui/certdlg/SelectCertificate.h"
#include "ui/certdlg/TGetCertDlg.h"
#include "ui/main/MessageBox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>

#include <filesystem>

namespace korvelin::ui {
namespace {

// A mouse click delivered as the window system delivers it, so that what a handler raises reaches
// the application's error report.
void clickThroughTheEventLoop(QWidget* widget)
{
    // The centre lies inside the widget whatever its size, so the release lands where the press
    // did and the pair counts as a click.
    const QPointF centre = QRectF(widget->rect()).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // The buttons argument is the state after the event: the left button is down once pressed
        // and no longer held once released.
        QMouseEvent event(type, centre, widget->mapToGlobal(centre), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers before it returns, so the event may live on the stack, and it passes
        // through the application's notify, which a direct click() call would skip.
        QCoreApplication::sendEvent(widget, &event);
    }
}

// The sign page driven as a person would, on real stores and real files.
class SignPage : public testing::Test {
protected:
    // The members are built in this order and destroyed in reverse. The issued certificates need
    // the factory, and messages needs stores, so moving a line here can leave one of them using an
    // object that does not exist yet.
    test::TestStoreHome home;
    test::CertificateFactory factory;
    test::IssuedCertificate me = issue("Иванов Иван", {0x11});
    test::IssuedCertificate correspondent = issue("Петров Пётр", {0x22});
    platform::OpenSslProviderApi providers;
    platform::OpenSslStoreApi stores;
    platform::PosixFileSystem files;
    platform::OpenSslMessageApi messages{stores};
    // Held by pointer so that SetUp can fill the stores before the window exists and TearDown can
    // destroy it before it counts open handles.
    std::unique_ptr<TForm1> form;
    // What the window asked before signing, and the answer the person gives.
    std::vector<QString> asked;
    // The question lambda reads this at each call, so a test changes the answer between jobs by
    // assigning it.
    bool goOn = true;

    // Leaves the draft's issuer as it stands, so the factory's own name is used; the tests expect
    // that to be "Тестовый УЦ". It runs in the member initialisers above, so it may use no member
    // declared after them.
    test::IssuedCertificate issue(const std::string& name, std::vector<std::uint8_t> serial)
    {
        test::CertificateDraft draft;
        draft.subject = {{"CN", name}};
        draft.serial = std::move(serial);
        return factory.issue(draft);
    }

    void SetUp() override
    {
        // The signer goes into "My" with an unencrypted key file, while the correspondent is
        // stored as a certificate alone: encrypting for someone needs no private key of theirs.
        home.put("My", "me", me, test::KeyFile::plain);
        home.put("AddressBook", "correspondent", correspondent);
        form = std::make_unique<TForm1>(platform::PlatformServices{&providers, &stores, &files, &messages});
        form->show();
        // Stands in for the window's modal question, which would otherwise wait for a person. Each
        // call adds one entry to asked, so its size is the number of questions over the whole
        // test.
        form->setSignAnywayQuestion([this](const QString& problems) {
            asked.push_back(problems);
            return goOn;
        });
        // Replaces the certificate dialog. The store index the window passes in tells which role
        // is being chosen, 0 being the signer. The serial is hexadecimal text, so the byte 0x11 is
        // given as "11"; the thumbprint is left as it came.
        form->setCertificateSelector([](int& store, QString& subject, QString& issuer, QString& serial, QString&) {
            const bool signer = store == 0;
            subject = signer ? "Иванов Иван" : "Петров Пётр";
            issuer = "Тестовый УЦ";
            serial = signer ? "11" : "22";
            return true;
        });
        // These two clicks run the selector just set, once for the signer and once for the
        // recipient, so the selector has to be in place first.
        form->SpeedButton4->click();
        form->SpeedButton5->click();
        const auto input = home.writeFile("report.txt", "report");
        // The prompt answers in place of the file dialog when the next line clicks the picker.
        // Choosing the input also fills the output field: report.txt gives report.vq7 in the same
        // folder.
        form->OpenDialog.setPrompt([input](QWidget*, const QString&) { return QString::fromStdString(input.string()); });
        form->SpeedButton1->click();
    }

    void TearDown() override
    {
        // The window must go first, since what it still holds open would be counted below. The
        // counters are static, so a handle leaked by a test shows up in that test's own TearDown.
        form.reset();
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(platform::OpenSslProviderApi::liveContexts(), 0U);
    }
};

TEST_F(SignPage, TheCommandSignsAndReportsSuccess)
{
    // Fatal on purpose: with an empty provider list the index set next would select nothing, and
    // the failures after it would hide the cause.
    ASSERT_GE(form->cbProv->count(), 1);
    form->cbProv->setCurrentIndex(0);
    ASSERT_TRUE(form->Button1->isEnabled());
    form->Button1->click();
    // The click returns while the job may still be running, so the status text and the output file
    // are settled only after this wait.
    form->waitForJob();
    EXPECT_EQ(form->statusText(), "Файл зашифрован и подписан.");
    EXPECT_TRUE(form->eFileOut->text().endsWith("/report.vq7"));
    EXPECT_TRUE(std::filesystem::exists(form->eFileOut->text().toStdString()));
}

// Two correspondents' certificates of serial 1001, from "RT CA" and from "RT CA 2": the row chosen in
// the dialog is the one encrypted for, though its short issuer name is part of the other's.
TEST_F(SignPage, TheRowChosenInTheDialogIsTheRecipientWhateverSharesItsIssuerAndSerial)
{
    // Both certificates get the serial bytes 0x10 0x01 and differ in subject and issuer name, so a
    // lookup by serial alone cannot tell them apart.
    const auto issuedBy = [&](const std::string& name, const std::string& issuer) {
        test::CertificateDraft draft;
        draft.subject = {{"CN", name}};
        draft.serial = {0x10, 0x01};
        draft.issuer = test::DistinguishedName{{"CN", issuer}};
        return factory.issue(draft);
    };
    const test::IssuedCertificate first = issuedBy("Первый", "RT CA");
    const test::IssuedCertificate second = issuedBy("Второй", "RT CA 2");
    // Listed first, so that the short name "RT CA" alone would find it for either row.
    home.put("AddressBook", "a-second", second);
    // The loop below relies on the resulting order: row 0 is "Второй" and row 1 is "Первый". The
    // fixture's own correspondent is in the same store and must not be listed ahead of them.
    home.put("AddressBook", "b-first", first);
    const platform::PlatformServices services{&providers, &stores, &files, &messages};
    // Swaps the fixture's canned answers for the real dialog, thumbprint included. The lambda
    // refers to services, a local of this test, so no picker may be clicked once the body has
    // returned.
    form->setCertificateSelector(
        [&](int& store, QString& subject, QString& issuer, QString& serial, QString& thumbprint) {
            return SelectCertificate(services, store, subject, issuer, serial, thumbprint);
        });
    test::OpenSslPeer peer;
    // Tries to decrypt the current output with one recipient's certificate and key, using the
    // openssl command as an independent reader. Exit code 0 means that this key opened the
    // envelope; the files written for one call are replaced by the next.
    const auto openedBy = [&](const test::IssuedCertificate& recipient) {
        return peer
                   .run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", form->eFileOut->text().toStdString(),
                         "-recip", peer.write("r.pem", recipient.pem()).string(), "-inkey",
                         peer.write("r.key", recipient.pkcs8Pem()).string(), "-out", peer.file("inner").string()})
                   .exitCode
            == 0;
    };
    ASSERT_GE(form->cbProv->count(), 1);
    form->cbProv->setCurrentIndex(0);

    // Row 1 is the telling case: its issuer "RT CA" is also found inside "RT CA 2" of row 0, so a
    // search by partial name would stop at the wrong certificate. Row 0 then shows that the choice
    // really follows the row.
    for (const int row : {1, 0}) {
        // The hook acts on the dialog in place of a person: it selects the row, then accepts with
        // Button3. It must be set before the click that opens the dialog.
        TGetCertDlg::setExecHook([row](TGetCertDlg& dialog) {
            dialog.grid->setCurrentCell(row, 0);
            dialog.Button3->click();
        });
        form->SpeedButton5->click();
        // The hook belongs to the class and not to one dialog, so left in place it would also act
        // on dialogs opened later.
        TGetCertDlg::setExecHook({});
        EXPECT_EQ(form->ePubCert->text(), row == 1 ? "Первый" : "Второй");
        EXPECT_EQ(form->recipientReference().issuerName, row == 1 ? "RT CA" : "RT CA 2");
        form->Button1->click();
        form->waitForJob();
        EXPECT_EQ(form->statusText(), "Файл зашифрован и подписан.") << row;
        // Both keys are tried each time: the chosen one must open the file and the other must
        // fail, which also rules out a file encrypted for both.
        EXPECT_EQ(openedBy(first), row == 1);
        EXPECT_EQ(openedBy(second), row == 0);
    }
}

// Before signing, the window names each certificate the stores do not vouch for with its problem and
// signs only if the person goes on; with a chain to a trusted root it asks nothing.
TEST_F(SignPage, CertificatesTheStoresDoNotVouchForAreToldBeforeSigning)
{
    ASSERT_GE(form->cbProv->count(), 1);
    form->cbProv->setCurrentIndex(0);
    const std::filesystem::path output = form->eFileOut->text().toStdString();

    goOn = false;
    form->Button1->click();
    form->waitForJob();
    const QString unknownCa = "нет доверия: не найден сертификат центра сертификации «Тестовый УЦ».";
    // ElementsAre with a single string demands exactly one question covering both certificates,
    // the signer's line first and the recipient's after a newline.
    EXPECT_THAT(asked, testing::ElementsAre("Сертификату подписавшего «Иванов Иван» " + unknownCa
                                            + "\nСертификату получателя «Петров Пётр» " + unknownCa));
    EXPECT_EQ(form->statusText(), "Операция была отменена пользователем.");
    EXPECT_FALSE(std::filesystem::exists(output));

    goOn = true;
    form->Button1->click();
    form->waitForJob();
    // The second job asks again, which makes two entries: an answer holds for one job and is not
    // remembered.
    EXPECT_EQ(asked.size(), 2U);
    EXPECT_EQ(form->statusText(), "Файл зашифрован и подписан.");
    EXPECT_TRUE(std::filesystem::exists(output));

    // A root of Root vouches for both; then a list of the root revokes the recipient's certificate.
    test::CertificateDraft rootDraft;
    rootDraft.subject = {{"CN", "Корневой УЦ"}};
    // The root needs CA:TRUE and keyCertSign to vouch for the two certificates, and cRLSign
    // because it also signs the revocation list further down.
    rootDraft.basicConstraints = "critical,CA:TRUE";
    rootDraft.keyUsage = "critical,keyCertSign,cRLSign";
    const test::IssuedCertificate root = test::CertificateFactory::selfSigned(rootDraft);
    const auto issued = [&](const std::string& name, std::uint8_t serial) {
        test::CertificateDraft draft;
        draft.subject = {{"CN", name}};
        draft.serial = {serial};
        return test::CertificateFactory::issueBy(draft, root);
    };
    const test::IssuedCertificate signer = issued("Сидоров Сидор", 0x33);
    const test::IssuedCertificate recipient = issued("Кузнецов Кузьма", 0x44);
    // Being in "Root" is what makes this self-signed certificate an accepted end of the chain; the
    // earlier test CA was put in no store, hence the two questions above.
    home.put("Root", "root", root);
    home.put("My", "signer", signer, test::KeyFile::plain);
    home.put("AddressBook", "recipient", recipient);
    // Gives the new pair, this time with thumbprints. The fields keep the old certificates until
    // both pickers are clicked again below.
    form->setCertificateSelector([&](int& store, QString& subject, QString& issuer, QString& serial, QString& thumbprint) {
        const bool chosenSigner = store == 0;
        subject = chosenSigner ? "Сидоров Сидор" : "Кузнецов Кузьма";
        issuer = "Корневой УЦ";
        serial = chosenSigner ? "33" : "44";
        thumbprint = QString::fromStdString(test::thumbprintOf(chosenSigner ? signer : recipient));
        return true;
    });
    form->SpeedButton4->click();
    form->SpeedButton5->click();
    std::filesystem::remove(output);
    form->Button1->click();
    form->waitForJob();
    // Still the two entries from the earlier jobs, so neither the signer nor the recipient raised
    // a question.
    EXPECT_EQ(asked.size(), 2U) << "nothing asked of trusted certificates";
    EXPECT_EQ(form->statusText(), "Файл зашифрован и подписан.");

    {
        // The extra block limits the life of the store handle, so the test no longer holds the
        // store when the window signs again.
        const platform::StoreHandle rootStore = stores.openSystemStore("Root");
        ASSERT_TRUE(rootStore);
        // The list names serial 0x44, the recipient's, and leaves the signer's 0x33 alone. Its
        // time 20261201000000Z is what the question later shows as 01.12.2026.
        ASSERT_EQ(stores.addEncodedCrl(*rootStore, test::CertificateFactory::issueCrl(
                                                       {.revoked = {{{0x44}, "20261201000000Z", 1}}}, root)),
                  platform::CrlAddition::added);
    }
    // The previous job left a file here; unless it is removed, the last check could not tell a
    // refused job from an old output.
    std::filesystem::remove(output);
    goOn = false;
    form->Button1->click();
    form->waitForJob();
    // Fatal because back() on the next line must refer to the question of this job and not to an
    // older one.
    ASSERT_EQ(asked.size(), 3U);
    EXPECT_EQ(asked.back(), "Сертификат получателя «Кузнецов Кузьма» отозван 01.12.2026.");
    EXPECT_FALSE(std::filesystem::exists(output));
}

// The window's own question: the problems, a warning, "Отмена" the default and Esc; only
// "Продолжить" signs.
TEST_F(SignPage, TheQuestionBoxSignsOnlyWhenTheUserGoesOn)
{
    ASSERT_GE(form->cbProv->count(), 1);
    form->cbProv->setCurrentIndex(0);
    const std::filesystem::path output = form->eFileOut->text().toStdString();
    form->setSignAnywayQuestion({});
    // The hook is global. The guard clears it on every way out, including the early return of a
    // failed ASSERT.
    const QScopeGuard restore([] { setQuestionBoxHook({}); });
    // The refusal comes first: the output does not exist yet, so its absence afterwards proves
    // that nothing was written. In the other order the signed file would still be there.
    for (const QString& answer : {QString("Отмена"), QString("Продолжить")}) {
        std::vector<QString> shown;
        setQuestionBoxHook([&](QMessageBox& box) {
            shown.push_back(box.windowTitle());
            shown.push_back(box.text());
            EXPECT_EQ(box.icon(), QMessageBox::Warning);
            // A failed ASSERT here leaves just the lambda, not the test, and it compiles because
            // the lambda returns void.
            ASSERT_NE(box.defaultButton(), nullptr);
            EXPECT_EQ(box.defaultButton()->text(), "Отмена");
            // With the two equal, both Enter and Esc decline, so signing takes a deliberate click
            // on the other button.
            EXPECT_EQ(box.escapeButton(), box.defaultButton());
            for (QAbstractButton* button : box.buttons()) {
                if (button->text() == answer)
                    button->click();
            }
        });
        form->Button1->click();
        form->waitForJob();
        // One box adds a title and a text, so two entries mean that exactly one box was shown in
        // this round.
        ASSERT_EQ(shown.size(), 2U);
        EXPECT_EQ(shown[0], "Проверка сертификатов");
        EXPECT_TRUE(shown[1].startsWith("Сертификату подписавшего «Иванов Иван» нет доверия:")) << shown[1].toStdString();
        EXPECT_TRUE(shown[1].endsWith("\n\nПодписать файл всё равно?")) << shown[1].toStdString();
        EXPECT_EQ(std::filesystem::exists(output), answer == "Продолжить");
    }
}

TEST_F(SignPage, ATypedProviderWithNoChosenEntryEndsInTheErrorBox)
{
    auto* application = qobject_cast<KorvelinApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    QString shown;
    application->setErrorBox([&shown](const QString&, const QString& text) { shown = text; });

    // Typed text keeps the command enabled although no list entry stands behind it. The index
    // stays -1, and using it to fetch the provider raises the error whose text is checked below.
    form->cbProv->setCurrentIndex(-1);
    form->cbProv->setEditText("Reference implementation of GOST engine");
    form->ShowStatus("earlier text", 0);
    ASSERT_TRUE(form->Button1->isEnabled());
    // Button1->click() would call the handler directly and bypass the application's report, so the
    // error box would not be reached.
    clickThroughTheEventLoop(form->Button1);
    form->waitForJob();
    EXPECT_EQ(shown, "List index out of bounds (-1)");
    EXPECT_EQ(form->statusText(), "") << "a job clears the status line when it starts";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(form->eFileOut->text().toStdString())));
}

}  // namespace
}  // namespace korvelin::ui
