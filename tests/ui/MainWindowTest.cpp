// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/TForm1.h"

#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/fs/PosixFileSystem.h"
#include "support/CertificateFactory.h"
#include "support/FakeProviderApi.h"
#include "support/TestStoreHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QTimer>
#include <QKeyEvent>
#include <QLabel>

#include <sys/stat.h>

namespace korvelin::ui {
namespace {

using platform::alg::gost28147;
using platform::alg::gostR3410_2001;
using platform::alg::gostR3411_94;
using test::FakeProvider;
using test::FakeProviderApi;
using Algorithms = std::vector<platform::AlgorithmId>;

// Each test drives a real window over a fake provider list, with the OpenSSL stores and messages
// and the POSIX file system behind it. Members are built in the order declared and destroyed in
// reverse, so the form, which is handed pointers to the four services, must stay last. googletest
// makes a new fixture for each test, so texts and statuses do not carry over.
class MainWindow : public testing::Test {
protected:
    // Two of the three providers offer all three GOST algorithms; "Other" offers none of them and
    // must not reach the list. "Second GOST" names the same algorithms in another order, so a
    // filter that relied on their order would lose it.
    FakeProviderApi providers{{
        {.name = "GOST provider", .type = 75, .algorithms = Algorithms{gostR3410_2001, gost28147, gostR3411_94}},
        {.name = "Other", .type = 1, .algorithms = Algorithms{0x6610}},
        {.name = "Second GOST", .type = 80, .algorithms = Algorithms{gostR3411_94, gost28147, gostR3410_2001}},
    }};
    test::TestStoreHome home;
    platform::PosixFileSystem files;
    platform::OpenSslStoreApi stores;
    // Built on the stores above, so it has to be declared after them.
    platform::OpenSslMessageApi messages{stores};
    TForm1 form{platform::PlatformServices{&providers, &stores, &files, &messages}};

    // Gives the sign command all five texts it waits for. The provider goes in as typed text, so
    // this does not depend on the list having been filled.
    void fillSignPage()
    {
        form.cbProv->setEditText("GOST provider");
        form.ePrivCert->setText("Signer");
        form.ePubCert->setText("Recipient");
        form.eFileIn->setText("/in/report.txt");
        form.eFileOut->setText("/in/report.vq7");
    }
};

TEST_F(MainWindow, StartsWithTheDesignedCaptionPagesAndControls)
{
    // The test program carries no version resource.
    EXPECT_EQ(form.windowTitle(), "Корвелин ()");
    EXPECT_EQ(form.ExPageControl1->currentWidget(), form.ExTabSheet1);
    EXPECT_EQ(form.ExPageControl1->count(), 2);
    EXPECT_EQ(form.ExPageControl1->tabText(0), "Подписать и зашифровать");
    EXPECT_EQ(form.ExPageControl1->tabText(1), "Проверить подпись");
    EXPECT_EQ(form.Button1->text(), "Подписать и зашифровать");
    EXPECT_EQ(form.Button2->text(), "Проверить");
    EXPECT_EQ(form.statusText(), "");
    // The roles start on different stores, 0 for the signer and 7 for the recipient, with no
    // certificate chosen in either. The picker tests below rely on these two numbers.
    EXPECT_EQ(form.signerReference(), (core::CertificateReference{0, "", "", ""}));
    EXPECT_EQ(form.recipientReference(), (core::CertificateReference{7, "", "", ""}));

    // Each rectangle is x, y, width, height within the control's parent. Fields of different pages
    // may therefore share coordinates, as cbProv at y 8 and eFileSigned at y 6 do.
    const struct {
        QWidget* control;
        QRect geometry;
    } fields[] = {
        {form.cbProv, {185, 8, 305, 21}},        {form.ePrivCert, {185, 35, 288, 21}},
        {form.SpeedButton4, {474, 35, 16, 22}},  {form.ePubCert, {185, 62, 288, 21}},
        {form.SpeedButton5, {474, 62, 16, 22}},  {form.eFileIn, {185, 89, 288, 21}},
        {form.SpeedButton1, {474, 89, 16, 22}},  {form.eFileOut, {185, 116, 304, 21}},
        {form.Button1, {328, 143, 161, 25}},     {form.eFileSigned, {185, 6, 288, 21}},
        {form.SpeedButton2, {473, 6, 16, 22}},   {form.Button2, {384, 34, 105, 25}},
    };
    for (const auto& field : fields)
        EXPECT_EQ(field.control->geometry(), field.geometry) << field.control->objectName().toStdString();

    // Only the right edge is fixed, so a label's width may vary with its text and font.
    // QRect::right() is the last column inside the rectangle: a label ending at 176 leaves columns
    // 177 to 184, eight pixels, before a field at 185.
    for (QLabel* label : {form.Label1, form.Label2, form.Label3, form.Label4, form.Label5})
        EXPECT_EQ(label->geometry().right(), 176) << label->objectName().toStdString();
    EXPECT_EQ(form.Label6->geometry().right(), 178);
    EXPECT_EQ(form.Label4->text(), "Файл для подписи и шифрования");
    EXPECT_EQ(form.Label6->text(), "Подписанный файл");
}

TEST_F(MainWindow, ShowingFillsTheProviderListWithNothingChosen)
{
    // Showing the window must also drop text that was already in the box, not just add the items.
    form.cbProv->setEditText("typed before");
    form.show();
    ASSERT_EQ(form.cbProv->count(), 2);
    EXPECT_EQ(form.cbProv->itemText(0), "GOST provider");
    // The provider's type number travels as item data beside the name; the row number says nothing
    // of it, as row 1 holds type 80.
    EXPECT_EQ(form.cbProv->itemData(0).toUInt(), 75U);
    EXPECT_EQ(form.cbProv->itemText(1), "Second GOST");
    EXPECT_EQ(form.cbProv->itemData(1).toUInt(), 80U);
    // Adding items to an empty combo box normally selects the first one, so having no choice has
    // to be brought about on purpose.
    EXPECT_EQ(form.cbProv->currentIndex(), -1);
    EXPECT_EQ(form.cbProv->currentText(), "");
    EXPECT_FALSE(form.acDo->isEnabled());
    EXPECT_FALSE(form.acCheckSign->isEnabled());
    // Whatever provider handles were taken to fill the list must have been given back by now.
    EXPECT_EQ(providers.acquired, providers.released);
}

TEST_F(MainWindow, TheSignCommandNeedsAllFiveTextsAndBlanksCount)
{
    fillSignPage();
    EXPECT_TRUE(form.acDo->isEnabled());
    EXPECT_TRUE(form.Button1->isEnabled());

    // Each edit is emptied in turn while the other four texts stay filled, which shows that each
    // is needed by itself. The provider box is a combo box and gets its own check after the loop.
    QLineEdit* edits[] = {form.ePrivCert, form.ePubCert, form.eFileIn, form.eFileOut};
    for (QLineEdit* edit : edits) {
        const QString kept = edit->text();
        edit->clear();
        EXPECT_FALSE(form.acDo->isEnabled()) << edit->objectName().toStdString();
        EXPECT_FALSE(form.Button1->isEnabled());
        // One blank is enough: the rule is "not empty", and the text is not trimmed first.
        edit->setText(" ");
        EXPECT_TRUE(form.acDo->isEnabled()) << edit->objectName().toStdString();
        // Put the text back, or the next round would start with two texts wrong and prove nothing
        // about its own edit.
        edit->setText(kept);
    }
    form.cbProv->setEditText("");
    EXPECT_FALSE(form.acDo->isEnabled());
    // The command looks at the text and not at the chosen row, so a name found in no list enables
    // it too.
    form.cbProv->setEditText("typed provider");
    EXPECT_TRUE(form.acDo->isEnabled());
}

TEST_F(MainWindow, TheCheckCommandFollowsTheReceivedFileName)
{
    EXPECT_FALSE(form.Button2->isEnabled());
    form.eFileSigned->setText("/in/x.vq7");
    EXPECT_TRUE(form.acCheckSign->isEnabled());
    EXPECT_TRUE(form.Button2->isEnabled());
    form.eFileSigned->clear();
    EXPECT_FALSE(form.acCheckSign->isEnabled());
}

TEST_F(MainWindow, PickingAnInputFileProposesTheOutputNameAndCancelChangesNothing)
{
    std::vector<QString> offered;
    // The prompt reads this by reference, so resetting it later turns the same prompt into a
    // cancelled dialog.
    std::optional<QString> answer = QString("/in/data.tar.gz");
    form.OpenDialog.setPrompt([&](QWidget*, const QString& last) {
        offered.push_back(last);
        return answer;
    });
    // A proposal replaces even an output name the user has typed.
    form.eFileOut->setText("/typed/output");
    form.SpeedButton1->click();
    EXPECT_EQ(form.eFileIn->text(), "/in/data.tar.gz");
    // Only the last extension is exchanged: "data.tar.gz" becomes "data.tar.vq7", not "data.vq7".
    EXPECT_EQ(form.eFileOut->text(), "/in/data.tar.vq7");

    // The proposal comes from the picker alone; changing the input name by other means leaves the
    // output as it was.
    form.eFileIn->setText("/typed/by/hand.txt");
    EXPECT_EQ(form.eFileOut->text(), "/in/data.tar.vq7");

    answer.reset();
    form.SpeedButton1->click();
    EXPECT_EQ(form.eFileIn->text(), "/typed/by/hand.txt");
    EXPECT_EQ(form.eFileOut->text(), "/in/data.tar.vq7");
    // The dialog is offered the file picked last, not the text in the field: the second call gets
    // "/in/data.tar.gz" although the field then held "/typed/by/hand.txt".
    EXPECT_THAT(offered, testing::ElementsAre("", "/in/data.tar.gz"));
}

TEST_F(MainWindow, PickingAReceivedFileClearsPaneAndStatusEvenWhenCancelled)
{
    form.WebBrowser1->setHtml("<p>old protocol</p>");
    form.ShowStatus("old status", 0);
    form.eFileSigned->setText("/in/kept.vq7");
    // An empty optional stands for a cancelled dialog. The pane and the status are cleared all the
    // same, while the file name is kept.
    form.OpenDialog.setPrompt([](QWidget*, const QString&) { return std::optional<QString>(); });
    form.SpeedButton2->click();
    EXPECT_EQ(form.WebBrowser1->toPlainText(), "");
    EXPECT_EQ(form.statusText(), "");
    EXPECT_EQ(form.eFileSigned->text(), "/in/kept.vq7");

    form.OpenDialog.setPrompt([](QWidget*, const QString&) { return std::optional<QString>("/in/new.vq7"); });
    form.SpeedButton2->click();
    EXPECT_EQ(form.eFileSigned->text(), "/in/new.vq7");
}

TEST_F(MainWindow, CertificatePickersKeepEachRolesChoice)
{
    // Records the store number each picker opens with, cancelled ones included, because it is
    // noted before the answer is decided.
    std::vector<int> openedOn;
    bool accept = true;
    form.setCertificateSelector([&](int& store, QString& subject, QString& issuer, QString& serial, QString& thumbprint) {
        openedOn.push_back(store);
        if (!accept)
            return false;
        // The selector answers through its reference parameters, and they count only when it
        // returns true.
        store = 6;
        subject = "";
        issuer = "Test CA";
        serial = "00FF";
        thumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";
        return true;
    });
    const core::CertificateReference chosen{6, "", "Test CA", "00FF", "0123456789ABCDEF0123456789ABCDEF01234567"};
    form.ePrivCert->setText("typed");
    form.SpeedButton4->click();
    // The field takes the chosen subject even when that is empty, so "typed" must not survive
    // beside a certificate it does not name.
    EXPECT_EQ(form.ePrivCert->text(), "");
    EXPECT_EQ(form.signerReference(), chosen);
    EXPECT_EQ(form.recipientReference(), (core::CertificateReference{7, "", "", ""}));

    // From here on both pickers are cancelled, which must change neither the text nor the
    // reference kept from the first choice.
    accept = false;
    form.ePrivCert->setText("typed again");
    form.SpeedButton4->click();
    form.SpeedButton5->click();
    EXPECT_EQ(form.ePrivCert->text(), "typed again");
    EXPECT_EQ(form.signerReference(), chosen);
    // The signer opens on 0, then on 6, the store it accepted before. The recipient still opens on
    // its own 7, so one role's choice does not move the other.
    EXPECT_THAT(openedOn, testing::ElementsAre(0, 6, 7));
}

TEST_F(MainWindow, AStoreFolderOthersMayWriteIsToldOnceAfterEachJob)
{
    // The store holds a certificate, so finding none later means that the folder was passed over
    // and not that it was empty.
    home.put("AddressBook", "someone", test::issueCertificate("Кто-то", {0x01}));
    const auto book = home.storeDirectory("AddressBook");
    // Mode 0777 lets everyone write to the folder, which is what causes the notice. If the mode
    // cannot be set, the rest of the test has no meaning.
    ASSERT_EQ(chmod(book.c_str(), 0777), 0);
    std::size_t seen = 0;
    form.setCertificateSelector([&](int&, QString&, QString&, QString&, QString&) {
        // As the dialog does when the tab is shown and a filter clicked.
        for (int shown = 0; shown < 2; ++shown) {
            // The store is opened afresh on both passes, so one click meets the bad folder twice,
            // yet the status may mention it just once.
            platform::StoreHandle store = stores.openSystemStore("AddressBook");
            seen += store && stores.enumCertificates(*store, {}) ? 1 : 0;
        }
        // The picker counts as cancelled, and the notice must appear nevertheless.
        return false;
    });
    const QString notice
        = "Пропущено \"" + QString::fromStdString(book.string()) + "\": запись разрешена другим пользователям.";
    form.SpeedButton5->click();
    EXPECT_EQ(form.statusText(), notice);
    // The second click is a new job and tells the notice again. It is added after the text already
    // there, with a blank between, and does not replace it.
    form.ShowStatus("Прежний текст.", 0);
    form.SpeedButton5->click();
    EXPECT_EQ(form.statusText(), "Прежний текст. " + notice);
    // Four openings in all, two for each click, and none of them gave a certificate.
    EXPECT_EQ(seen, 0U);
}

TEST_F(MainWindow, SwitchingPagesClearsOnlyTheStatusLine)
{
    form.show();
    form.eFileIn->setText("/in/a.txt");
    form.ShowStatus("before", 0);
    // The tab widget reports a change only when the index differs, so the test goes from 0 to 1
    // and then back to test both directions.
    form.ExPageControl1->setCurrentIndex(1);
    EXPECT_EQ(form.statusText(), "");
    form.ShowStatus("again", 0);
    form.ExPageControl1->setCurrentIndex(0);
    EXPECT_EQ(form.statusText(), "");
    EXPECT_EQ(form.eFileIn->text(), "/in/a.txt");
}

TEST_F(MainWindow, TheCheckCommandClearsPaneAndStatusFirst)
{
    form.WebBrowser1->setHtml("<p>old protocol</p>");
    form.ShowStatus("old status", 0);
    form.eFileSigned->setText("/in/x.vq7");
    form.Button2->click();
    // Checked before waiting for the job, so the click itself must have emptied the pane.
    EXPECT_EQ(form.WebBrowser1->toPlainText(), "");
    // The outcome is reported when the job ends; reading the status any earlier would race with
    // it.
    form.waitForJob();
    EXPECT_EQ(form.statusText(), "Ошибка открытия \"/in/x.vq7\".");
}

TEST_F(MainWindow, StatusLineCarriesTheSystemDescription)
{
    // The system's description of the code goes in parentheses after the text. With code 0 nothing
    // is added, so an empty text leaves the line empty.
    form.ShowStatus("Ошибка при дешифровании ", platform::error::fileNotFound);
    EXPECT_EQ(form.statusText(), "Ошибка при дешифровании (Не удается найти указанный файл).");
    form.ShowStatus("", 0);
    EXPECT_EQ(form.statusText(), "");
}

TEST_F(MainWindow, StatusBarIsBoldRedAndTwentyFivePixelsHigh)
{
    form.show();
    EXPECT_EQ(form.StatusBar1->height(), 25);
    EXPECT_TRUE(form.StatusBar1->font().bold());
    EXPECT_EQ(form.StatusBar1->font().pointSize(), 10);
    const auto* panel = form.StatusBar1->findChild<QLabel*>("StatusPanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->palette().color(QPalette::WindowText), QColor(Qt::red));
}

TEST_F(MainWindow, TabOrderFollowsTheDesign)
{
    // Listed in the expected order for reading only; the array serves to pick these six out of the
    // focus chain.
    const QWidget* pageControls[] = {form.Button1, form.cbProv, form.eFileIn, form.eFileOut, form.ePrivCert,
                                     form.ePubCert};
    std::vector<QString> order;
    QWidget* widget = form.Button1;
    // The focus chain is a ring through all the window's widgets, so others are stepped over. The
    // loop ends even if one of the six were missing, since a name would then repeat and the order
    // check would fail.
    while (order.size() < std::size(pageControls)) {
        if (std::find(std::begin(pageControls), std::end(pageControls), widget) != std::end(pageControls))
            order.push_back(widget->objectName());
        widget = widget->nextInFocusChain();
    }
    EXPECT_THAT(order, testing::ElementsAre("Button1", "cbProv", "eFileIn", "eFileOut", "ePrivCert", "ePubCert"));
    for (QWidget* button : {form.SpeedButton1, form.SpeedButton2, form.SpeedButton4, form.SpeedButton5})
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
}


// The keyboard as a person uses it: Tab from the tabs through the visible page's controls in their
// designed order and back to the tabs, Shift+Tab the other way.
TEST_F(MainWindow, TabWalksFromTheTabsThroughThePageAndBack)
{
    form.show();
    form.activateWindow();
    // Without an active window QApplication::focusWidget() is null, and the events have to be
    // processed before the first focus settles.
    QApplication::setActiveWindow(&form);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), form.cbProv) << "the first control that takes focus (the command is disabled)";
    fillSignPage();  // a disabled button takes no focus
    // Enables Button2, so that it takes part in the walk over the second page.
    form.eFileSigned->setText("/in/x.vq7");
    // Sends the key to whatever has the focus and notes where the focus lands, so the starting
    // control itself is not in the result.
    const auto walk = [&](Qt::KeyboardModifiers modifiers, int steps) {
        std::vector<std::string> names;
        for (int i = 0; i < steps; ++i) {
            QWidget* focused = QApplication::focusWidget();
            // With the focus lost the walk stops short, and the comparison fails on the missing
            // names.
            if (focused == nullptr)
                break;
            // Qt delivers Shift+Tab as the separate key Key_Backtab, still with the Shift
            // modifier.
            QKeyEvent tab(QEvent::KeyPress, modifiers == Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab, modifiers);
            QApplication::sendEvent(focused, &tab);
            QWidget* next = QApplication::focusWidget();
            names.push_back(next == form.ExPageControl1->tabBar() ? "tabs" : next->objectName().toStdString());
        }
        return names;
    };
    form.ExPageControl1->setCurrentIndex(0);
    form.ExPageControl1->tabBar()->setFocus();
    // Seven steps are the six controls and the return to the tabs. The backward walk then starts
    // from the tabs, so it meets the last control first.
    EXPECT_THAT(walk(Qt::NoModifier, 7),
                testing::ElementsAre("Button1", "cbProv", "eFileIn", "eFileOut", "ePrivCert", "ePubCert", "tabs"));
    EXPECT_THAT(walk(Qt::ShiftModifier, 2), testing::ElementsAre("ePubCert", "ePrivCert"));

    form.ExPageControl1->setCurrentIndex(1);
    form.ExPageControl1->tabBar()->setFocus();
    EXPECT_THAT(walk(Qt::NoModifier, 4), testing::ElementsAre("WebBrowser1", "eFileSigned", "Button2", "tabs"));
}

// A status text longer than the panel ends in "…" there; the tooltip and the status line's menu
// "Копировать" give the whole of it.
TEST_F(MainWindow, LongStatusIsElidedShownWholeAsTooltipAndCopiedFromTheMenu)
{
    form.show();
    // The text is cut to the panel's width, so the layout must be settled before anything is
    // measured.
    QApplication::processEvents();
    auto* panel = form.StatusBar1->findChild<QLabel*>("StatusPanel");
    ASSERT_NE(panel, nullptr);
    const QString whole = "Ошибка при подписи (Не удается найти сертификат и закрытый ключ для расшифровки). "
                          "Закрытый ключ \"/home/user/.korvelin/keys/very-long-container-name\" доступен для "
                          "чтения другим пользователям.";
    form.ShowStatus(whole, 0);
    EXPECT_EQ(form.statusText(), whole);
    EXPECT_EQ(panel->toolTip(), whole);
    EXPECT_TRUE(panel->text().endsWith(QChar(0x2026))) << panel->text().toStdString();
    // Without its last character, the ellipsis, the shown text must be an exact beginning of the
    // whole one.
    EXPECT_TRUE(whole.startsWith(panel->text().chopped(1)));
    EXPECT_LE(panel->fontMetrics().horizontalAdvance(panel->text()), panel->contentsRect().width());
    // Kept to compare with the length after the window has grown.
    const qsizetype shown = panel->text().size();

    // Emptied first, so that text left from earlier cannot pass for the copied one.
    QGuiApplication::clipboard()->clear();
    QString menuItems;
    // The menu runs its own event loop while the request below is being handled, so its keys must
    // be scheduled beforehand; this timer fires inside that loop.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr)
            return;
        // The texts are joined, so equality with the single word below also shows that the menu
        // has no other labelled entry.
        for (const QAction* action : menu->actions())
            menuItems += action->text();
        // Down highlights the first entry and Return triggers it, which closes the menu and lets
        // the request return.
        for (int key : {Qt::Key_Down, Qt::Key_Return}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(menu, &press);
        }
    });
    QContextMenuEvent menuRequest(QContextMenuEvent::Mouse, QPoint(5, 5), panel->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(panel, &menuRequest);
    EXPECT_EQ(menuItems, "Копировать");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), whole);

    form.ShowStatus("Файл зашифрован и подписан.", 0);
    EXPECT_EQ(panel->text(), "Файл зашифрован и подписан.") << "a short text is shown whole";
    form.ShowStatus(whole, 0);
    // No new status is set here: the resize alone must make the panel cut the whole text again.
    form.resize(form.width() + 200, form.height());
    QApplication::processEvents();
    EXPECT_GT(panel->text().size(), shown) << "a wider window shows more";
    EXPECT_EQ(panel->toolTip(), whole);
}

// F4 and Alt+Down in a field open its picker, as they open a combo box's list; the small buttons
// stay out of the keyboard order and say what they do.
TEST_F(MainWindow, FFourAndAltDownInAFieldOpenItsPicker)
{
    QStringList opened;
    form.OpenDialog.setPrompt([&](QWidget*, const QString&) {
        // The file fields share one dialog, so the focused widget tells which field asked.
        opened.append(QApplication::focusWidget() != nullptr ? QApplication::focusWidget()->objectName() : "");
        return std::optional<QString>();
    });
    form.setCertificateSelector([&](int& store, QString&, QString&, QString&, QString&) {
        // Store 0 identifies the signer only while both roles keep their starting stores, which
        // holds because this selector refuses each time.
        opened.append(store == 0 ? "signer" : "recipient");
        return false;
    });
    form.show();
    QApplication::setActiveWindow(&form);
    // An empty expectation means that the key must open nothing: eFileOut has no picker, F4 counts
    // only without Alt or Shift, and Down only with Alt. The keypad flag, which some platforms set
    // on arrow keys, must not matter.
    const struct {
        QWidget* field;
        int key;
        Qt::KeyboardModifiers modifiers;
        QStringList expected;
    } cases[] = {
        {form.eFileIn, Qt::Key_F4, Qt::NoModifier, {"eFileIn"}},
        {form.eFileIn, Qt::Key_Down, Qt::AltModifier, {"eFileIn"}},
        {form.ePrivCert, Qt::Key_F4, Qt::NoModifier, {"signer"}},
        {form.ePubCert, Qt::Key_Down, Qt::AltModifier | Qt::KeypadModifier, {"recipient"}},
        {form.eFileSigned, Qt::Key_F4, Qt::NoModifier, {"eFileSigned"}},
        {form.eFileOut, Qt::Key_F4, Qt::NoModifier, {}},
        {form.eFileIn, Qt::Key_F4, Qt::AltModifier, {}},
        {form.eFileIn, Qt::Key_Down, Qt::NoModifier, {}},
        {form.ePrivCert, Qt::Key_F4, Qt::ShiftModifier, {}},
    };
    for (const auto& c : cases) {
        opened.clear();
        // A field on a hidden page cannot take the focus, so its page comes to the front first.
        form.ExPageControl1->setCurrentWidget(c.field == form.eFileSigned ? form.ExTabSheet2 : form.ExTabSheet1);
        c.field->setFocus();
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        QApplication::sendEvent(c.field, &press);
        EXPECT_EQ(opened, c.expected) << c.field->objectName().toStdString() << " key " << c.key;
    }

    opened.clear();
    form.SpeedButton1->setEnabled(false);  // as during a job
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F4, Qt::NoModifier);
    // The same key in the same field opened the dialog in the first case; only the disabled button
    // differs now.
    QApplication::sendEvent(form.eFileIn, &press);
    EXPECT_TRUE(opened.isEmpty()) << "a disabled picker stays shut";

    const struct {
        QAbstractButton* button;
        const char* text;
    } buttons[] = {
        {form.SpeedButton4, "Выбрать сертификат для ЭЦП…"},
        {form.SpeedButton5, "Выбрать сертификат получателя…"},
        {form.SpeedButton1, "Выбрать файл…"},
        {form.SpeedButton2, "Выбрать файл…"},
    };
    for (const auto& b : buttons) {
        EXPECT_EQ(b.button->toolTip(), b.text);
        EXPECT_EQ(b.button->accessibleName(), b.text);
        EXPECT_EQ(b.button->focusPolicy(), Qt::NoFocus);
    }
}

// The standard file dialog, as a person meets it: wide enough for its columns.
TEST_F(MainWindow, TheFileDialogOpensWideEnoughForItsColumns)
{
    QSize opened;
    // No prompt is set, so execute() shows the real dialog and blocks until it closes. The timer
    // has to be set before the call and fires inside the dialog's loop.
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            opened = dialog->size();
            dialog->reject();
        }
    });
    EXPECT_FALSE(form.OpenDialog.execute(&form));
    // A default QSize is -1 by -1, so these checks also fail if no file dialog was found.
    EXPECT_GE(opened.width(), 760);
    EXPECT_GE(opened.height(), 460);
}

}  // namespace
}  // namespace korvelin::ui
