// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/TForm1.h"

#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/fs/PosixFileSystem.h"
#include "support/ProcessRunner.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QApplication>
#include <QDropEvent>
#include <QIcon>
#include <QMimeData>
#include <QUrl>

#include <map>
#include <string>
#include <vector>

namespace korvelin::ui {
namespace {

// Files handed to the window: on its command line, or dropped on it or on one of its fields.
class WindowFiles : public testing::Test {
protected:
    // The form comes last because it is given pointers to the members above it; it is therefore
    // also destroyed first, while they still exist.
    test::TestStoreHome home;
    platform::OpenSslProviderApi providers;
    platform::OpenSslStoreApi stores;
    platform::PosixFileSystem files;
    platform::OpenSslMessageApi messages{stores};
    TForm1 form{platform::PlatformServices{&providers, &stores, &files, &messages}};

    // Drops `urls` on `target` as a file manager does.
    bool drop(QWidget* target, const QList<QUrl>& urls)
    {
        QMimeData data;
        data.setUrls(urls);
        const QPointF centre = QRectF(target->rect()).center();
        // A widget has to accept the drag before it can be given the drop, so the enter event goes
        // first and a refusal there ends the attempt. The result is true when both events were
        // accepted.
        QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
        return dropped.isAccepted();
    }
};

TEST_F(WindowFiles, AFileArgumentIsChosenByItsKind)
{
    // The upper-case extension shows that the kind is recognised without regard to case. The path
    // need not exist, since openFile only fills the fields here.
    form.openFile("/in/received.VQ7");
    EXPECT_EQ(form.ExPageControl1->currentWidget(), form.ExTabSheet2);
    EXPECT_EQ(form.eFileSigned->text(), "/in/received.VQ7");

    form.openFile("/in/report.txt");
    EXPECT_EQ(form.ExPageControl1->currentWidget(), form.ExTabSheet1);
    EXPECT_EQ(form.eFileIn->text(), "/in/report.txt");
    // Choosing an input also names the output: the extension .txt is replaced by .vq7 in the same
    // folder.
    EXPECT_EQ(form.eFileOut->text(), "/in/report.vq7");
}

TEST_F(WindowFiles, ADroppedFileIsAPathWithThePickersEffects)
{
    // Plants a page and a status text, so that their being empty further down shows that a drop
    // cleared them.
    form.WebBrowser1->setHtml("<p>earlier page</p>");
    form.ShowStatus("earlier", 0);
    EXPECT_TRUE(drop(form.eFileIn, {QUrl::fromLocalFile("/in/data.tar.gz")}));
    EXPECT_EQ(form.eFileIn->text(), "/in/data.tar.gz") << "a path, never a URL";
    // Just the last extension is replaced: data.tar.gz becomes data.tar.vq7, not data.vq7.
    EXPECT_EQ(form.eFileOut->text(), "/in/data.tar.vq7");

    // The output field takes a .vq7 for itself. It neither switches to the check page nor touches
    // the chosen input.
    EXPECT_TRUE(drop(form.eFileOut, {QUrl::fromLocalFile("/out/signed.vq7")}));
    EXPECT_EQ(form.eFileOut->text(), "/out/signed.vq7");
    EXPECT_EQ(form.eFileIn->text(), "/in/data.tar.gz");

    // A .vq7 on any other part of the window goes to the check page, and clears its pane and status.
    EXPECT_TRUE(drop(form.ePrivCert, {QUrl::fromLocalFile("/in/from bank.vq7")}));
    EXPECT_EQ(form.ExPageControl1->currentWidget(), form.ExTabSheet2);
    EXPECT_EQ(form.eFileSigned->text(), "/in/from bank.vq7");
    EXPECT_EQ(form.WebBrowser1->toPlainText(), "");
    EXPECT_EQ(form.statusText(), "");
    // The field under the pointer stays empty: a text field would otherwise insert the dropped
    // address as text.
    EXPECT_EQ(form.ePrivCert->text(), "");

    // The previous drop switched pages, so the sign page is brought back before dropping on one of
    // its widgets.
    form.ExPageControl1->setCurrentWidget(form.ExTabSheet1);
    EXPECT_TRUE(drop(form.cbProv, {QUrl::fromLocalFile("/in/other.pdf")}));
    EXPECT_EQ(form.eFileIn->text(), "/in/other.pdf");
    // The provider box is editable and could take the drop as typed text; the file must go to the
    // input field instead.
    EXPECT_EQ(form.cbProv->currentText(), "");
}

TEST_F(WindowFiles, SeveralOrRemoteFilesAreRefusedWithAStatusText)
{
    // A value set beforehand shows that a refused drop leaves the field as it was, rather than
    // clearing it.
    form.eFileIn->setText("/in/kept.txt");
    const struct {
        QList<QUrl> urls;
        const char* status;
    } cases[] = {
        {{QUrl::fromLocalFile("/a.txt"), QUrl::fromLocalFile("/b.txt")}, "Перетащите один файл, а не несколько."},
        {{QUrl("https://example.org/report.vq7")}, "Перетащите файл с этого компьютера."},
    };
    // Each row goes through the same field. The status has to match the row's own reason, so the
    // second text cannot be left over from the first refusal.
    for (const auto& c : cases) {
        EXPECT_FALSE(drop(form.eFileIn, c.urls));
        EXPECT_EQ(form.statusText(), c.status);
        EXPECT_EQ(form.eFileIn->text(), "/in/kept.txt");
    }
}

TEST(WindowProgram, QtsOwnTextsAreRussianAndTheIconIsTheProgramsOwn)
{
    // translate returns its source text when no translation is loaded, so "Cancel" would come back
    // unchanged if Qt's Russian texts were not installed.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Отмена");
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    // QIcon does not scale an image up, so a full 64 by 64 result means that the icon holds a
    // picture at least that large or a scalable one.
    EXPECT_EQ(icon.pixmap(64, 64).size(), QSize(64, 64));
}

TEST(WindowProgram, HelpAndVersionAnswerWithoutADisplay)
{
    // The X11 platform without a display: a program that opened its window would abort here.
    const std::map<std::string, std::string> noDisplay{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}};
    const auto help = test::runProcess(KORVELIN_PROGRAM, {"--help"}, {}, noDisplay);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    // rfind with position 0 can match at the start alone, which makes this a test for a prefix.
    EXPECT_EQ(help.out.rfind("usage: korvelin [FILE]", 0), 0U) << help.out;
    const auto version = test::runProcess(KORVELIN_PROGRAM, {"--version"}, {}, noDisplay);
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, "korvelin 1.0.0.4\n");
    // --verbose: what the window runs on, Qt last.
    const auto verbose = test::runProcess(KORVELIN_PROGRAM, {"--version", "--verbose"}, {}, noDisplay);
    EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
    // Each later entry begins with a newline, so it must match at the start of a line. Parts that
    // vary between machines, such as the engine's version, are cut off; the Qt entry is complete
    // because this test knows the version it runs with and the one it was built with.
    const std::vector<std::string> lines{"korvelin 1.0.0.4\nOpenSSL: OpenSSL 3",
                                         "\nGOST engine: Reference implementation of GOST engine (gost, ",
                                         "\nGOST kernel for GOST R 34.11-94: ",
                                         "\nQt: " + std::string(qVersion()) + " (built with " QT_VERSION_STR ")\n"};
    for (const std::string& line : lines)
        EXPECT_NE(verbose.out.find(line), std::string::npos) << line << " in " << verbose.out;
    EXPECT_TRUE(verbose.out.ends_with(")\n")) << verbose.out;
}

// A file named on the command line that is not there: the window opens with it chosen, and its
// status line names it with the system's reason.
TEST_F(WindowFiles, AFileThatIsNotThereIsNamedInTheStatusLine)
{
    const test::TemporaryDirectory folder;
    const std::string missingFile = (folder / "nothere.vq7").string();
    const std::string existing = (folder / "report.txt").string();
    test::writeFile(existing, "text");
    // The second path goes through report.txt as if it were a folder. That is a different system
    // error from a missing name, and the status must say that the path, not the file, was not
    // found. The existing file expects no text at all.
    const struct {
        std::string path;
        std::string status;
    } cases[] = {
        {missingFile, "Ошибка открытия \"" + missingFile + "\". Не удается найти указанный файл."},
        {(folder / "report.txt" / "inner.txt").string(),
         "Ошибка открытия \"" + existing + "/inner.txt\". Системе не удается найти указанный путь."},
        {existing, ""},
    };
    for (const auto& c : cases) {
        // Clears the text of the row before, so the empty status expected for the last row comes
        // from its own call.
        form.ShowStatus("", 0);
        form.openCommandLineFile(QString::fromStdString(c.path));
        EXPECT_EQ(form.statusText().toStdString(), c.status) << c.path;
    }
    // Both fields keep their last choice: the .vq7 went to the check page although it could not be
    // opened, and the existing .txt, opened last, replaced the second path.
    EXPECT_EQ(form.eFileIn->text().toStdString(), existing);
    EXPECT_EQ(form.eFileSigned->text().toStdString(), missingFile);
}

// Without a display, and with arguments it cannot take, the window program answers as a command
// does instead of aborting or opening an option as a file.
TEST(WindowProgram, NoDisplayAndUsageErrorsAnswerOnStandardError)
{
    // QT_QPA_PLATFORM is emptied as well, so a platform set for the test run itself cannot give
    // the program a window without a display.
    const std::map<std::string, std::string> noDisplay{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    // The offscreen platform needs no display, so the rows using it can fail for their arguments
    // alone.
    const std::map<std::string, std::string> offscreen{{"QT_QPA_PLATFORM", "offscreen"}};
    const struct {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        int exitCode;
        std::string errStart;
    } cases[] = {
        {{}, noDisplay, 1, "korvelin: no display: run korvelin-cli for scripts\n"},
        {{"received.vq7"}, noDisplay, 1, "korvelin: no display: run korvelin-cli for scripts\n"},
        {{"--bogus"}, offscreen, 2, "korvelin: unknown option '--bogus'\nusage: korvelin [FILE]"},
        {{"a.vq7", "b.txt"}, offscreen, 2, "korvelin: one file at most: 'a.vq7' and 'b.txt' were given\nusage:"},
    };
    for (const auto& c : cases) {
        const auto result = test::runProcess(KORVELIN_PROGRAM, c.arguments, {}, c.environment);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        // The text is looked for anywhere in the error output, whatever the field's name says, so
        // other messages printed before it do no harm.
        EXPECT_NE(result.err.find(c.errStart), std::string::npos) << result.err;
        // Errors leave standard output empty, so a caller reading it gets nothing to mistake for a
        // result. The exit code tells the two kinds apart: 1 without a display, 2 for wrong
        // arguments.
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace korvelin::ui
