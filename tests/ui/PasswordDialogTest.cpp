// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/PasswordDialog.h"
#include "ui/main/TForm1.h"

#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/fs/PosixFileSystem.h"
#include "support/CertificateFactory.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

namespace korvelin::ui {
namespace {

// What one password dialog showed.
struct ShownDialog {
    // The values are copied while the dialog is up, because the checks run only after the job has
    // ended.
    QString title;
    QString name;
    QString serial;
    bool wrongPasswordShown = false;
    QString wrongPassword;
    int width = 0;
};

// Signing with a key protected by a password, through the window: the job asks on its own thread,
// the dialog comes up over the window.
class WindowPassword : public testing::Test {
protected:
    test::TestStoreHome home;
    test::CertificateFactory factory;
    platform::OpenSslProviderApi providers;
    platform::OpenSslStoreApi stores;
    platform::PosixFileSystem files;
    platform::OpenSslMessageApi messages{stores};
    // Held by pointer so that it can be made after the key is in the store and destroyed before
    // the leak counts are read.
    std::unique_ptr<TForm1> form;
    std::filesystem::path folder;

    void SetUp() override
    {
        test::CertificateDraft draft;
        draft.subject = {{"C", "RU"}, {"O", "ООО \"Ромашка\""}, {"CN", "Иванов Иван"}};
        draft.serial = {0x0A, 0x11};
        // The last argument is the password that protects the key, the one answer that lets
        // signing succeed.
        home.put("My", "me", factory.issue(draft), test::KeyFile::protectedByPassword, "верный");
        form = std::make_unique<TForm1>(platform::PlatformServices{&providers, &stores, &files, &messages});
        form->show();
        // The test CA is in no store: signing goes on whatever the stores say of its certificates.
        form->setSignAnywayQuestion([](const QString&) { return true; });
        // The signer is the recipient too.
        form->setCertificateSelector([](int& store, QString& subject, QString& issuer, QString& serial, QString&) {
            // Both roles get the certificate put into the store above; its serial bytes 0x0A and
            // 0x11 read "0A11".
            store = 0;
            subject = "Иванов Иван";
            issuer = "Тестовый УЦ";
            serial = "0A11";
            return true;
        });
        form->SpeedButton4->click();
        form->SpeedButton5->click();
        // A real file, since the job reads it. Picking it also proposes "report.vq7" in the same
        // folder as the output.
        const auto input = home.writeFile("report.txt", "report");
        folder = input.parent_path();
        form->OpenDialog.setPrompt([input](QWidget*, const QString&) { return QString::fromStdString(input.string()); });
        form->SpeedButton1->click();
        // Showing the window has filled the list, so row 0 exists. This is the last of the five
        // texts the sign command needs.
        form->cbProv->setCurrentIndex(0);
    }

    void TearDown() override
    {
        // The hook is static and holds references to locals of the test, so it must not outlast
        // it.
        PasswordDialog::setExecHook({});
        // The window goes first: anything it still held would be counted as a leak below.
        form.reset();
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(platform::PosixFileSystem::liveFiles(), 0U);
    }

    // A set, because directory iteration has no fixed order and two listings must compare equal.
    std::set<std::string> filesInFolder() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
};

// Each dialog is answered in turn: a password typed and Enter pressed, or nothing: "Отмена".
TEST_F(WindowPassword, AWrongPasswordIsAskedForAgainUpToThreeTimes)
{
    const std::set<std::string> before = filesInFolder();
    const struct {
        const char* label;
        std::vector<std::optional<QString>> answers;
        std::string status;
        bool written;
    } cases[] = {
        {"wrong, wrong, right", {"первый", "второй", "верный"}, "Файл зашифрован и подписан.", true},
        {"three wrong", {"первый", "второй", "третий"}, "Неверный пароль закрытого ключа.", false},
        {"wrong, then Отмена", {"первый", std::nullopt}, "Операция была отменена пользователем.", false},
    };
    for (const auto& c : cases) {
        // Removes what an earlier case wrote, so a file found afterwards comes from this one. A
        // missing file is no error here.
        std::filesystem::remove(form->eFileOut->text().toStdString());
        std::vector<ShownDialog> shown;
        PasswordDialog::setExecHook([&](PasswordDialog& dialog) {
            shown.push_back({dialog.windowTitle(), dialog.nameLabel->text(), dialog.serialLabel->text(),
                             dialog.wrongPasswordLabel->isVisible(),
                             dialog.wrongPasswordLabel->text(), dialog.width()});
            // The first dialog takes answer 0, the second answer 1. A dialog too many gets the
            // last answer again: with two answers the third gives min(3, 2) - 1 = 1. Nothing is
            // read past the end, and the count check below reports the surplus.
            const std::optional<QString>& answer = c.answers[std::min(shown.size(), c.answers.size()) - 1];
            if (!answer) {
                dialog.cancelButton->click();
                return;
            }
            dialog.passwordEdit->setText(*answer);
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(dialog.passwordEdit, &enter);
        });
        ASSERT_TRUE(form->Button1->isEnabled()) << c.label;
        form->Button1->click();
        // The hook runs before this returns, so the locals it refers to are still alive.
        form->waitForJob();

        EXPECT_EQ(form->statusText().toStdString(), c.status) << c.label;
        // Stops here on a wrong count, before the dialogs are looked at one by one.
        ASSERT_EQ(shown.size(), c.answers.size()) << c.label;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].title, "Пароль закрытого ключа") << c.label;
            EXPECT_EQ(shown[i].name, "Иванов Иван") << c.label;
            EXPECT_EQ(shown[i].serial, "0A11") << c.label;
            EXPECT_EQ(shown[i].wrongPasswordShown, i > 0) << c.label << ", dialog " << i;
            if (i > 0) {
                // Three attempts in all: the second dialog (i = 1) says 2 are left, the third (i =
                // 2) says 1.
                EXPECT_EQ(shown[i].wrongPassword,
                          QString("Неверный пароль закрытого ключа. Осталось попыток: %1.").arg(3 - i))
                    << c.label;
            }
        }
        // Only a successful job may add a file; after a wrong password or a cancel the folder must
        // be as before, with no partial output.
        std::set<std::string> expected = before;
        if (c.written)
            expected.insert("report.vq7");
        EXPECT_EQ(filesInFolder(), expected) << c.label;
    }
}

// However long the name, the dialog keeps its width and shows the whole of it, wrapped.
TEST(PasswordDialog, KeepsItsWidthAndWrapsALongName)
{
    const QString name = QStringLiteral("Общество с ограниченной ответственностью «Научно-производственное "
                                        "предприятие „Ромашка“ и партнёры по обработке документов»");
    PasswordDialog dialog(name, QStringLiteral("7FDAD262B80FCE6F9B6F7A5DE97C48E1"), true, nullptr);
    // Sizes are real only once the dialog has been laid out, which showing it brings about.
    dialog.show();
    EXPECT_GE(dialog.width(), 420);
    EXPECT_LE(dialog.width(), 480);
    // The serial takes one line, so a taller name label must have wrapped.
    EXPECT_GT(dialog.nameLabel->height(), dialog.serialLabel->height()) << "the name is not wrapped";
    // heightForWidth() gives the height the wrapped text needs at this width; anything less would
    // cut off its last lines.
    EXPECT_GE(dialog.nameLabel->height(), dialog.nameLabel->heightForWidth(dialog.nameLabel->width()));
    EXPECT_TRUE(dialog.rect().contains(dialog.nameLabel->geometry()));
    EXPECT_TRUE(dialog.rect().contains(dialog.cancelButton->geometry()));
    EXPECT_EQ(dialog.passwordEdit->echoMode(), QLineEdit::Password);
}

}  // namespace
}  // namespace korvelin::ui
