// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/TForm1.h"

#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/fs/PosixFileSystem.h"
#include "support/CertificateFactory.h"
#include "support/FailingFileSystem.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace korvelin::ui {
namespace {

// Holds a job at its first read of the input until the test lets it go.
class Gate {
public:
    // Runs on the job's thread. It announces its arrival, then sleeps with the mutex released; if
    // open() came earlier, the predicate is already true and it returns at once.
    void wait()
    {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Runs on the test's thread. Because reached_ is kept as a flag, it does not matter whether
    // the job arrives before or after this call.
    void waitUntilReached()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return reached_; });
    }
    // May be called more than once, as TearDown does after a test has opened the gate. Nothing
    // closes a gate again, so holding another job takes a new Gate.
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    // Shared by both directions, each waiter testing its own flag, which is why the two sides use
    // notify_all.
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

// The sign page on real stores, with every read of the input held at a gate.
class WindowJob : public testing::Test {
protected:
    test::TestStoreHome home;
    test::CertificateFactory factory;
    platform::OpenSslProviderApi providers;
    platform::OpenSslStoreApi stores;
    platform::PosixFileSystem realFiles;
    // Wraps the real file system, adding the beforeRead hook and the count of opened files that
    // the tests use.
    test::FailingFileSystem files{realFiles};
    platform::OpenSslMessageApi messages{stores};
    std::unique_ptr<TForm1> form;
    std::unique_ptr<Gate> gate = std::make_unique<Gate>();
    // Counts the reads of the current job. A test that holds a second job must set it back to 0
    // along with replacing the gate.
    int reads = 0;
    std::filesystem::path output;

    void SetUp() override
    {
        test::CertificateDraft draft;
        draft.subject = {{"CN", "Иванов Иван"}};
        draft.serial = {0x11};
        home.put("My", "me", factory.issue(draft), test::KeyFile::plain);
        // Only the first read waits; later ones pass straight through. The pointer is looked up at
        // each call, so a gate replaced between jobs takes effect without setting the hook again.
        files.beforeRead = [this] {
            if (reads++ == 0)
                gate->wait();
        };
        form = std::make_unique<TForm1>(platform::PlatformServices{&providers, &stores, &files, &messages});
        form->show();
        // The test CA is in no store: signing goes on whatever the stores say of its certificates.
        form->setSignAnywayQuestion([](const QString&) { return true; });
        // Both pickers get the same certificate from store 0, so the file is encrypted for its own
        // signer and no correspondent is needed.
        form->setCertificateSelector([](int& store, QString& subject, QString& issuer, QString& serial, QString&) {
            store = 0;
            subject = "Иванов Иван";
            issuer = "Тестовый УЦ";
            serial = "11";
            return true;
        });
        form->SpeedButton4->click();
        form->SpeedButton5->click();
        // 3 << 20 is 3 * 1,048,576 = 3,145,728 bytes of input.
        const auto input = home.writeFile("report.txt", std::string(3 << 20, 'x'));
        form->OpenDialog.setPrompt([input](QWidget*, const QString&) { return QString::fromStdString(input.string()); });
        form->SpeedButton1->click();
        output = form->eFileOut->text().toStdString();
        form->cbProv->setCurrentIndex(0);
        // Planted so that an empty status during the job shows that starting it cleared the line.
        form->ShowStatus("the previous job's text", 0);
    }

    void TearDown() override
    {
        // A test that stopped early may have left its job held at the gate; it is let go before
        // the window is destroyed, since a held job could not finish.
        gate->open();
        form.reset();
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(platform::PosixFileSystem::liveFiles(), 0U);
    }

    // Starts signing and waits until the job is held at its first read.
    void startHeldJob()
    {
        ASSERT_TRUE(form->Button1->isEnabled());
        form->Button1->click();
        // From here the job is parked in its first read, so the window can be examined without
        // racing against the job's end.
        gate->waitUntilReached();
        ASSERT_TRUE(form->jobRunning());
    }

    std::vector<std::string> filesBesideTheOutput() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(output.parent_path()))
            names.push_back(entry.path().filename().string());
        // The directory iterator promises no order, so the names are sorted to make two listings
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(WindowJob, WhileAJobRunsTheWindowIsBusyAndASecondClickStartsNothing)
{
    startHeldJob();
    EXPECT_EQ(form->statusText(), "") << "the previous job's text is cleared";
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_FALSE(form->Button2->isEnabled());
    for (QWidget* picker : {form->SpeedButton1, form->SpeedButton2, form->SpeedButton4, form->SpeedButton5})
        EXPECT_FALSE(picker->isEnabled()) << picker->objectName().toStdString();
    EXPECT_TRUE(form->progressBar()->isVisible());
    EXPECT_TRUE(form->cancelButton()->isVisible());
    EXPECT_EQ(form->cursor().shape(), Qt::BusyCursor);
    // acDo is a second way to the same command, and the disabled button alone would not prove it
    // blocked. Pending events are processed before the count of opened files is compared, so a
    // queued start would show too.
    const int opened = files.opened;
    form->acDo->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(files.opened, opened) << "the second command started another job";

    gate->open();
    form->waitForJob();
    EXPECT_EQ(form->statusText(), "Файл зашифрован и подписан.");
    EXPECT_EQ(form->progressBar()->value(), 0);
    EXPECT_FALSE(form->progressBar()->isVisible());
    EXPECT_FALSE(form->cancelButton()->isVisible());
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_TRUE(form->SpeedButton1->isEnabled());
    EXPECT_NE(form->cursor().shape(), Qt::BusyCursor);
    EXPECT_TRUE(std::filesystem::exists(output));
}

// Started from the keyboard, a job holds the focus on "Отмена": the keys typed meanwhile change no
// field, and the focus goes back to the command when the job ends.
TEST_F(WindowJob, KeysTypedDuringAJobChangeNoFieldAndTheFocusComesBack)
{
    // Sends a press and a release straight to the target, whether or not it has the focus.
    const auto type = [](QWidget* target, int key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(target, &release);
    };
    const QString provider = form->cbProv->currentText();
    const QString input = form->eFileIn->text();
    ASSERT_FALSE(provider.isEmpty());
    // The button must own the focus when the job starts, since that is where the focus is expected
    // to return.
    form->Button1->setFocus();
    // A button clicks when Space is released, so this press and release start the job as a
    // keyboard user would.
    type(form->Button1, Qt::Key_Space, QStringLiteral(" "));
    gate->waitUntilReached();
    ASSERT_TRUE(form->jobRunning());
    EXPECT_EQ(form->focusWidget(), form->cancelButton());

    type(form->focusWidget(), Qt::Key_X, QStringLiteral("x"));
    for (QWidget* field : {static_cast<QWidget*>(form->cbProv->lineEdit()), static_cast<QWidget*>(form->eFileIn)}) {
        // Moves the focus into the field by force, a harder case than typing at the cancel button.
        // Space would add text, Backspace would delete it and Down could step the provider list.
        field->setFocus();
        type(field, Qt::Key_Space, QStringLiteral(" "));
        type(field, Qt::Key_Backspace, QString());
        type(field, Qt::Key_Down, QString());
    }
    EXPECT_EQ(form->cbProv->currentText(), provider);
    EXPECT_EQ(form->eFileIn->text(), input);

    // The loop left the focus in a field; it is put back on the cancel button, where the job had
    // placed it, before the job may end.
    form->cancelButton()->setFocus();
    gate->open();
    form->waitForJob();
    EXPECT_EQ(form->statusText(), "Файл зашифрован и подписан.");
    EXPECT_EQ(form->focusWidget(), form->Button1);
    EXPECT_EQ(form->cbProv->currentText(), provider);
}

// The cancel button, Esc and closing the window each end the job as cancelled, with nothing left.
TEST_F(WindowJob, ACancelledJobSaysSoAndLeavesNothing)
{
    // Comparing whole listings catches a leftover temporary file as well as an unfinished output.
    const std::vector<std::string> before = filesBesideTheOutput();
    const std::function<void()> cancels[] = {
        [this] { form->cancelButton()->click(); },
        [this] {
            // Esc goes to a field and not to the cancel button, so it has to work wherever the
            // focus happens to be.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(form->eFileIn, &escape);
        },
    };
    for (const auto& cancel : cancels) {
        // The previous round's gate stays open and its first read has been counted, so both are
        // renewed or this job would run through unheld.
        gate = std::make_unique<Gate>();
        reads = 0;
        startHeldJob();
        // The cancellation is requested while the job is held, then the gate opens, so the job
        // cannot finish before the request is made.
        cancel();
        gate->open();
        form->waitForJob();
        EXPECT_EQ(form->statusText(), "Операция была отменена пользователем.");
        EXPECT_EQ(filesBesideTheOutput(), before);
    }

    gate = std::make_unique<Gate>();
    reads = 0;
    startHeldJob();
    // Opened before the close event, unlike above: closing waits for the job on this same thread,
    // and a job still held would leave nobody to open the gate.
    gate->open();
    QCloseEvent close;
    QCoreApplication::sendEvent(form.get(), &close);
    // No waitForJob here: the job must already have ended when the close event returns.
    EXPECT_FALSE(form->jobRunning());
    EXPECT_EQ(form->statusText(), "Операция была отменена пользователем.");
    EXPECT_EQ(filesBesideTheOutput(), before);
}

}  // namespace
}  // namespace korvelin::ui
