// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/certdlg/CertificateViewer.h"
#include "ui/certdlg/SelectCertificate.h"
#include "ui/certdlg/TGetCertDlg.h"
#include "ui/main/TForm1.h"

#include "platform/stores/OpenSslStoreApi.h"
#include "support/CertificateFactory.h"
#include "support/FakeProviderApi.h"
#include "support/OpenSslPeer.h"
#include "support/TestStoreHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <openssl/sha.h>

namespace korvelin::ui {
namespace {

using test::CertificateDraft;
using test::DistinguishedName;
using testing::ElementsAre;

const DistinguishedName lrdSubject(const std::string& name, const std::string& number)
{
    return {{"C", "RU"}, {"CN", name}, {"1.2.643.3.141.1.1", number}, {"1.2.643.3.141.1.2", "1"}};
}

class CertificateDialog : public testing::Test {
protected:
    void TearDown() override
    {
        TGetCertDlg::setExecHook({});
        TGetCertDlg::setViewerBinder({});
        TCertificateViewer::setExecHook({});
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(platform::OpenSslStoreApi::liveCertificates(), 0U);
    }

    static const test::CertificateFactory& factory()
    {
        static const test::CertificateFactory instance;
        return instance;
    }

    void put(std::string_view store, std::string_view file, DistinguishedName subject,
             std::vector<std::uint8_t> serial = {0x01}, test::KeyKind key = test::KeyKind::gost2001,
             test::KeyFile keyFile = test::KeyFile::none)
    {
        CertificateDraft draft;
        draft.subject = std::move(subject);
        draft.serial = std::move(serial);
        draft.key = key;
        home.put(store, file, factory().issue(draft), keyFile);
    }

    static std::vector<QString> column(const TGetCertDlg& dialog, int which)
    {
        std::vector<QString> cells;
        for (int row = 0; row < dialog.grid->rowCount(); ++row) {
            const QTableWidgetItem* item = dialog.grid->item(row, which);
            cells.push_back(item != nullptr ? item->text() : QStringLiteral("(none)"));
        }
        return cells;
    }

    static void clickTab(TTabControl& tab, int index)
    {
        const QPoint at = tab.tabRect(index).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, tab.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(&tab, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, tab.mapToGlobal(at), Qt::LeftButton, {}, {});
        QApplication::sendEvent(&tab, &release);
    }

    // Opens the dialog through SelectCertificate with `answer` acting in it.
    bool select(int& store, QString& subject, QString& issuer, QString& serial,
                std::function<void(TGetCertDlg&)> answer)
    {
        TGetCertDlg::setExecHook(std::move(answer));
        return SelectCertificate(services, store, subject, issuer, serial, thumbprint);
    }

    QString thumbprint;  // as the last select() left it

    test::TestStoreHome home;
    platform::OpenSslStoreApi api;
    platform::PlatformServices services{nullptr, &api, nullptr};
};

TEST_F(CertificateDialog, IsBuiltAsDesigned)
{
    TGetCertDlg dialog(services);
    EXPECT_EQ(dialog.windowTitle(), "Выбор сертификата");
    EXPECT_EQ(dialog.size(), QSize(647, 355));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_FALSE(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);

    const struct {
        QWidget* control;
        QRect geometry;
    } fields[] = {
        {dialog.tab, {8, 9, 631, 297}},      {dialog.Button3, {483, 320, 75, 25}},
        {dialog.Button1, {564, 320, 75, 25}}, {dialog.cbGost, {8, 312, 213, 17}},
        {dialog.cbLRD, {8, 335, 269, 17}},
    };
    for (const auto& field : fields)
        EXPECT_EQ(field.control->geometry(), field.geometry) << field.control->objectName().toStdString();
    EXPECT_EQ(dialog.Button3->text(), "ОК");
    EXPECT_EQ(dialog.Button1->text(), "Отмена");
    for (QPushButton* button : {dialog.Button1, dialog.Button3}) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }
    EXPECT_EQ(dialog.cbGost->text(), "Только ГОСТ Р 34.11/34.10-2001");
    EXPECT_EQ(dialog.cbLRD->text(), "Удовлетворяющие требованиям ЛРД РФ");
    for (QCheckBox* box : {dialog.cbGost, dialog.cbLRD}) {
        EXPECT_TRUE(box->isChecked());
        EXPECT_TRUE(box->font().bold());
    }
    EXPECT_EQ(dialog.N1->text(), "Показать сертификат");
    EXPECT_TRUE(dialog.N1->isEnabled());
    EXPECT_THAT(dialog.PopupMenu1->actions(), ElementsAre(dialog.N1, dialog.N2, dialog.N3));

    ASSERT_EQ(dialog.tab->count(), 8);
    EXPECT_EQ(dialog.tab->tabText(0), "Личные");
    EXPECT_EQ(dialog.tab->tabText(4), "Сторонние корневые центры центры сертификации");
    EXPECT_EQ(dialog.tab->tabText(7), "Другие пользователи");
    EXPECT_EQ(dialog.tab->tabIndex(), 0);
    EXPECT_GT(dialog.tab->rowCount(), 1);
    EXPECT_EQ(dialog.grid->geometry(), dialog.tab->displayRect());
    for (int index = 0; index < dialog.tab->count(); ++index) {
        const QRect tab = dialog.tab->tabRect(index);
        EXPECT_GE(tab.left(), 0);
        EXPECT_LE(tab.right(), dialog.tab->width() - 1);
        EXPECT_LT(tab.bottom(), dialog.tab->displayRect().top());
    }

    EXPECT_EQ(dialog.grid->columnCount(), 7);
    EXPECT_EQ(dialog.grid->rowCount(), 1);
    const char* headers[] = {"Выдан(кому)", "РНС ЛРД", "Выдан(кем)", "Действителен с", "Действителен по",
                             "Серийный номер", ""};
    for (int c = 0; c < 7; ++c)
        EXPECT_EQ(dialog.grid->horizontalHeaderItem(c)->text(), QString::fromUtf8(headers[c]));
    EXPECT_EQ(dialog.grid->columnWidth(3), 150);
    EXPECT_EQ(dialog.grid->verticalHeader()->defaultSectionSize(), 20);
    EXPECT_FALSE(dialog.grid->verticalHeader()->isVisible());
    EXPECT_EQ(dialog.grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(dialog.grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(dialog.grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    EXPECT_TRUE(dialog.grid->showGrid());

    const QWidget* controls[] = {dialog.Button1, dialog.tab, dialog.grid, dialog.Button3, dialog.cbGost, dialog.cbLRD};
    std::vector<QString> order;
    for (QWidget* widget = dialog.Button1; order.size() < std::size(controls); widget = widget->nextInFocusChain()) {
        if (std::find(std::begin(controls), std::end(controls), widget) != std::end(controls))
            order.push_back(widget->objectName());
    }
    EXPECT_THAT(order, ElementsAre("Button1", "tab", "grid", "Button3", "cbGost", "cbLRD"));
}

TEST_F(CertificateDialog, OkOnAnEmptyListGivesTheTabAndThreeEmptyTexts)
{
    int store = 3;
    QString subject = "old subject", issuer = "old issuer", serial = "0F";
    EXPECT_TRUE(select(store, subject, issuer, serial, [](TGetCertDlg& dialog) {
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_THAT(column(dialog, 0), ElementsAre(""));
        dialog.Button3->click();
    }));
    EXPECT_EQ(store, 3);
    EXPECT_EQ(subject, "");
    EXPECT_EQ(issuer, "");
    EXPECT_EQ(serial, "");

    // The same through the process-wide services.
    setCertificateServices(services);
    store = 5;
    subject = "x";
    TGetCertDlg::setExecHook([](TGetCertDlg& dialog) { dialog.Button3->click(); });
    EXPECT_TRUE(SelectCertificate(store, subject, issuer, serial, thumbprint));
    EXPECT_EQ(store, 5);
    EXPECT_EQ(subject, "");
}

TEST_F(CertificateDialog, CancelTheCloseBoxAndEscapeWriteNothing)
{
    put("AddressBook", "a", {{"CN", "Сидоров"}});
    const std::function<void(TGetCertDlg&)> answers[] = {
        [](TGetCertDlg& dialog) { dialog.Button1->click(); },
        [](TGetCertDlg& dialog) { dialog.close(); },
        [](TGetCertDlg& dialog) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&dialog, &escape);
            EXPECT_TRUE(dialog.isVisible());  // no cancel button: Escape closes nothing
            dialog.tab->setTabIndex(2);
        },
    };
    for (const auto& answer : answers) {
        int store = 7;
        QString subject = "s", issuer = "i", serial = "01";
        EXPECT_FALSE(select(store, subject, issuer, serial, [&](TGetCertDlg& dialog) {
            EXPECT_THAT(column(dialog, 0), ElementsAre("Сидоров"));
            answer(dialog);
        }));
        EXPECT_EQ(store, 7);
        EXPECT_EQ(subject, "s");
        EXPECT_EQ(issuer, "i");
        EXPECT_EQ(serial, "01");
    }
}

// Neither button is the default or the cancel button: Enter presses the button that has the focus,
// in the list "ОК" as a double click on a row does, and Escape nothing at all.
TEST_F(CertificateDialog, EnterPressesTheFocusedButtonAndADoubleClickOnARowPressesOk)
{
    put("AddressBook", "a", {{"CN", "Сидоров"}}, {0x01});
    put("AddressBook", "b", {{"CN", "Смирнов"}}, {0x02});
    const auto press = [](QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        target->setFocus();
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &event);
    };
    const auto doubleClick = [](QTableWidget& grid, int row) {
        const QPoint at = grid.visualItemRect(grid.item(row, 1)).center();
        const QEvent::Type sequence[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                         QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease};
        for (const QEvent::Type type : sequence) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, at, grid.viewport()->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(grid.viewport(), &event);
        }
    };
    const struct {
        const char* label;
        std::function<void(TGetCertDlg&)> act;
        bool chosen;
        QString subject;
    } cases[] = {
        {"Enter on ОК",
         [&](TGetCertDlg& dialog) {
             dialog.grid->setCurrentCell(1, 0);
             press(dialog.Button3, Qt::Key_Return);
         },
         true, "Смирнов"},
        {"keypad Enter on Отмена", [&](TGetCertDlg& dialog) { press(dialog.Button1, Qt::Key_Enter, Qt::KeypadModifier); },
         false, "s"},
        {"Enter in a fresh dialog: the list has the focus, its first row selected",
         [&](TGetCertDlg& dialog) {
             ASSERT_EQ(dialog.focusWidget(), dialog.grid);
             EXPECT_TRUE(dialog.grid->selectionModel()->isRowSelected(0, {}));
             QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
             QApplication::sendEvent(dialog.focusWidget(), &enter);
         },
         true, "Сидоров"},
        {"Escape, Down and keypad Enter in the list",
         [&](TGetCertDlg& dialog) {
             press(dialog.grid, Qt::Key_Escape);
             EXPECT_TRUE(dialog.isVisible());
             press(dialog.grid, Qt::Key_Down);
             press(dialog.grid, Qt::Key_Enter, Qt::KeypadModifier);
         },
         true, "Смирнов"},
        {"double click on the second row", [&](TGetCertDlg& dialog) { doubleClick(*dialog.grid, 1); }, true, "Смирнов"},
    };
    for (const auto& c : cases) {
        int store = 7;
        QString subject = "s", issuer = "i", serial = "01";
        EXPECT_EQ(select(store, subject, issuer, serial,
                         [&](TGetCertDlg& dialog) {
                             EXPECT_THAT(column(dialog, 0), ElementsAre("Сидоров", "Смирнов"));
                             c.act(dialog);
                         }),
                  c.chosen)
            << c.label;
        EXPECT_EQ(subject, c.subject) << c.label;
    }
}

TEST_F(CertificateDialog, OpensOnTheGivenTabWithTheLrdFilterOnlyForThePersonalStore)
{
    put("My", "1", lrdSubject("Иванов", "100"));
    put("My", "2", {{"CN", "Без ЛРД"}});
    put("AddressBook", "1", lrdSubject("Петров", "200"));
    put("AddressBook", "2", {{"CN", "Сидоров"}});
    const struct {
        int store;
        bool lrd;
        std::vector<QString> subjects;
    } cases[] = {
        {0, true, {"Иванов"}},
        {7, false, {"Петров", "Сидоров"}},
        {3, false, {""}},
    };
    for (const auto& c : cases) {
        int store = c.store;
        QString subject, issuer, serial;
        select(store, subject, issuer, serial, [&](TGetCertDlg& dialog) {
            EXPECT_EQ(dialog.tab->tabIndex(), c.store);
            EXPECT_EQ(dialog.tab->visualRowOf(c.store), 0);
            EXPECT_TRUE(dialog.cbGost->isChecked());
            EXPECT_EQ(dialog.cbLRD->isChecked(), c.lrd) << c.store;
            EXPECT_EQ(column(dialog, 0), c.subjects) << c.store;
            EXPECT_EQ(dialog.grid->currentRow(), 0);
        });
    }
}

TEST_F(CertificateDialog, SwitchingTabsReturnsThatTabsIndexAndTheSelectedRow)
{
    put("My", "1", lrdSubject("Иванов", "100"), {0x01});
    put("TrustedPeople", "1", {{"CN", "Первый"}}, {0x10});
    put("TrustedPeople", "2", {{"OU", "Второй отдел"}}, {0x00, 0xFE});

    int store = 0;
    QString subject, issuer, serial;
    EXPECT_TRUE(select(store, subject, issuer, serial, [&](TGetCertDlg& dialog) {
        clickTab(*dialog.tab, 6);
        EXPECT_EQ(dialog.tab->tabIndex(), 6);
        EXPECT_EQ(dialog.tab->visualRowOf(6), 0);
        // The filters stay as they were: the ЛРД one lets nothing of this store through.
        EXPECT_THAT(column(dialog, 0), ElementsAre(""));
        dialog.cbLRD->click();
        EXPECT_THAT(column(dialog, 0), ElementsAre("Первый", "Второй отдел"));
        dialog.grid->setCurrentCell(1, 3);
        dialog.Button3->click();
    }));
    EXPECT_EQ(store, 6);
    EXPECT_EQ(subject, "Второй отдел");
    EXPECT_EQ(issuer, "Тестовый УЦ");
    EXPECT_EQ(serial, "00FE");
}

TEST_F(CertificateDialog, FilterClicksRefillAtOnceAndSelectTheFirstRow)
{
    put("My", "1", lrdSubject("ГОСТ и ЛРД", "1"), {0x01});
    put("My", "2", {{"CN", "ГОСТ без ЛРД"}}, {0x02});
    put("My", "3", lrdSubject("ECDSA и ЛРД", "3"), {0x03}, test::KeyKind::ecdsaP256);
    put("My", "4", {{"CN", "ECDSA без ЛРД"}}, {0x04}, test::KeyKind::ecdsaP256);

    int store = 0;
    QString subject, issuer, serial;
    select(store, subject, issuer, serial, [&](TGetCertDlg& dialog) {
        EXPECT_THAT(column(dialog, 0), ElementsAre("ГОСТ и ЛРД"));
        dialog.cbLRD->click();
        EXPECT_THAT(column(dialog, 0), ElementsAre("ГОСТ и ЛРД", "ГОСТ без ЛРД"));
        dialog.grid->setCurrentCell(1, 0);
        dialog.cbGost->click();
        EXPECT_THAT(column(dialog, 0), ElementsAre("ГОСТ и ЛРД", "ГОСТ без ЛРД", "ECDSA и ЛРД", "ECDSA без ЛРД"));
        EXPECT_EQ(dialog.grid->currentRow(), 0);
        EXPECT_EQ(dialog.grid->selectionModel()->selectedRows().size(), 1);
        EXPECT_THAT(column(dialog, 6), ElementsAre("1.2.643.2.2.3", "1.2.643.2.2.3", "1.2.840.10045.4.3.2",
                                                   "1.2.840.10045.4.3.2"));
        dialog.grid->setCurrentCell(3, 0);
        dialog.cbLRD->click();
        // A shorter list shows nothing of the longer one.
        EXPECT_THAT(column(dialog, 0), ElementsAre("ГОСТ и ЛРД", "ECDSA и ЛРД"));
        EXPECT_THAT(column(dialog, 5), ElementsAre("01", "03"));
        EXPECT_EQ(dialog.grid->currentRow(), 0);
    });
}

// Both rows have the same issuer and serial: the viewer shows the row's own certificate.
TEST_F(CertificateDialog, ShowCertificateFindsTheRowsCertificateAgainByItsThumbprint)
{
    put("AddressBook", "1", {{"CN", "Первый"}}, {0x02});
    put("AddressBook", "2", {{"CN", "Второй"}, {"1.2.643.3.141.1.1", "42"}, {"1.2.643.3.141.1.2", "7"}}, {0x02},
        test::KeyKind::gost2001, test::KeyFile::plain);

    std::vector<core::CertificateDetails> shown;
    std::vector<QWidget*> parents;
    TCertificateViewer::setExecHook([&](TCertificateViewer& viewer) {
        shown.push_back(viewer.details());
        parents.push_back(viewer.parentWidget());
        EXPECT_EQ(viewer.validityLabel->text(), "Сертификат действителен.");
        EXPECT_EQ(viewer.privateKeyLabel->text(), "Есть закрытый ключ для этого сертификата.");
        EXPECT_EQ(viewer.pages->count(), 2);
        EXPECT_EQ(viewer.fieldList->rowCount(),
                  static_cast<int>(core::CertificateFields(viewer.details()).size()));
        viewer.fieldList->setCurrentCell(1, 0);
        EXPECT_EQ(viewer.fieldValue->toPlainText(), "02");
        viewer.okButton->click();
    });

    int store = 7;
    QString subject, issuer, serial;
    TGetCertDlg* opened = nullptr;
    select(store, subject, issuer, serial, [&](TGetCertDlg& dialog) {
        opened = &dialog;
        dialog.grid->setCurrentCell(1, 0);
        dialog.N1->trigger();
        EXPECT_EQ(dialog.grid->currentRow(), 1);
        EXPECT_TRUE(dialog.isVisible());

        // The empty row of an empty store finds nothing and shows nothing.
        clickTab(*dialog.tab, 1);
        EXPECT_THAT(column(dialog, 0), ElementsAre(""));
        dialog.N1->trigger();
    });
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].subjectName, "Второй");
    EXPECT_EQ(shown[0].serial, "02");
    EXPECT_EQ(shown[0].lrdRegistration, "42");
    EXPECT_TRUE(shown[0].hasPrivateKey);
    EXPECT_THAT(parents, ElementsAre(opened));
}

TEST_F(CertificateDialog, AnExpiredCertificateIsMarkedInTheViewer)
{
    CertificateDraft draft;
    draft.subject = {{"CN", "Просроченный"}};
    draft.notAfter = "20150101000000Z";
    home.put("AddressBook", "1", factory().issue(draft));

    std::vector<QString> marks;
    TCertificateViewer::setExecHook([&](TCertificateViewer& viewer) {
        marks.push_back(viewer.validityLabel->text());
        EXPECT_EQ(viewer.validityLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
        EXPECT_EQ(viewer.privateKeyLabel->text(), "Закрытого ключа для этого сертификата нет.");
    });
    int store = 7;
    QString subject, issuer, serial;
    select(store, subject, issuer, serial, [](TGetCertDlg& dialog) { dialog.N1->trigger(); });
    EXPECT_THAT(marks, ElementsAre("Срок действия сертификата истёк."));
}

// The viewer tells the stores' verdict on the certificate it shows, marked when it is not trusted.
TEST_F(CertificateDialog, TheViewerTellsWhetherTheStoresVouchForTheCertificate)
{
    CertificateDraft rootDraft;
    rootDraft.subject = {{"CN", "Корневой УЦ"}};
    rootDraft.basicConstraints = "critical,CA:TRUE";
    rootDraft.keyUsage = "critical,keyCertSign,cRLSign";
    const test::IssuedCertificate root = test::CertificateFactory::selfSigned(rootDraft);
    const auto issued = [&](const std::string& name, std::uint8_t serial) {
        CertificateDraft draft;
        draft.subject = {{"CN", name}};
        draft.serial = {serial};
        return test::CertificateFactory::issueBy(draft, root);
    };
    home.put("Root", "root", root);
    home.put("AddressBook", "1", issued("Доверенный", 0x01));
    home.put("AddressBook", "2", issued("Отозванный", 0x02));
    put("AddressBook", "3", {{"CN", "Чужой"}});
    {
        const platform::StoreHandle rootStore = api.openSystemStore("Root");
        ASSERT_TRUE(rootStore);
        ASSERT_EQ(api.addEncodedCrl(*rootStore, test::CertificateFactory::issueCrl(
                                                    {.revoked = {{{0x02}, "20261201000000Z", 1}}}, root)),
                  platform::CrlAddition::added);
    }

    std::vector<std::pair<QString, bool>> lines;
    TCertificateViewer::setExecHook([&](TCertificateViewer& viewer) {
        ASSERT_NE(viewer.trustLabel, nullptr);
        lines.emplace_back(viewer.trustLabel->text(),
                           viewer.trustLabel->palette().color(QPalette::WindowText) == QColor(Qt::red));
    });
    int store = 7;
    QString subject, issuer, serial;
    select(store, subject, issuer, serial, [](TGetCertDlg& dialog) {
        for (int row = 0; row < 3; ++row) {
            dialog.grid->setCurrentCell(row, 0);
            dialog.N1->trigger();
        }
    });
    EXPECT_THAT(lines,
                ElementsAre(std::pair{QString("Доверие: сертификат действителен и заверен доверенным корневым центром "
                                              "сертификации."),
                                      false},
                            std::pair{QString("Доверие: сертификат отозван 01.12.2026."), true},
                            std::pair{QString("Доверие: нет, не найден сертификат центра сертификации «Тестовый УЦ»."),
                                      true}));
}

TEST_F(CertificateDialog, WithoutAViewerThePopupItemIsDisabledAndBindingIsTriedAgain)
{
    put("AddressBook", "1", {{"CN", "Первый"}});
    int viewed = 0;
    TGetCertDlg::setViewerBinder([] { return TGetCertDlg::ViewerProc(); });
    int store = 7;
    QString subject, issuer, serial;
    EXPECT_TRUE(select(store, subject, issuer, serial, [&](TGetCertDlg& dialog) {
        EXPECT_FALSE(dialog.N1->isEnabled());
        EXPECT_THAT(column(dialog, 0), ElementsAre("Первый"));
        dialog.Button3->click();
    }));
    EXPECT_EQ(subject, "Первый");

    int bindings = 0;
    TGetCertDlg::setViewerBinder([&] {
        ++bindings;
        return TGetCertDlg::ViewerProc(
            [&](QWidget*, platform::StoreApi&, const platform::CertificateContext&) { ++viewed; });
    });
    for (int k = 0; k < 2; ++k) {
        select(store, subject, issuer, serial, [&](TGetCertDlg& dialog) {
            EXPECT_TRUE(dialog.N1->isEnabled());
            dialog.N1->trigger();
        });
    }
    EXPECT_EQ(bindings, 1);  // the binding, once made, serves later dialogs
    EXPECT_EQ(viewed, 2);
}

TEST_F(CertificateDialog, TheMainWindowKeepsTheChoiceAndReopensOnTheRememberedTab)
{
    put("My", "1", lrdSubject("Иванов Иван", "100"), {0x11});
    put("AddressBook", "1", lrdSubject("Петров Пётр", "200"), {0x22});
    test::FakeProviderApi providers{std::vector<test::FakeProvider>{}};
    TForm1 form(platform::PlatformServices{&providers, &api, nullptr});

    std::vector<std::pair<int, bool>> openedOn;
    TGetCertDlg::setExecHook([&](TGetCertDlg& dialog) {
        openedOn.emplace_back(dialog.tab->tabIndex(), dialog.cbLRD->isChecked());
        clickTab(*dialog.tab, 7);
        dialog.Button3->click();
    });
    form.SpeedButton4->click();
    EXPECT_EQ(form.ePrivCert->text(), "Петров Пётр");
    // The SHA-1 of the chosen certificate's DER names it alone.
    const std::string der = test::readFile(home.storeDirectory("AddressBook") / "1.cer");
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
    const std::string thumbprint = QByteArray(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH).toHex().toUpper().toStdString();
    const core::CertificateReference chosen{7, "Петров Пётр", "Тестовый УЦ", "22", thumbprint};
    EXPECT_EQ(form.signerReference(), chosen);

    TGetCertDlg::setExecHook([&](TGetCertDlg& dialog) {
        openedOn.emplace_back(dialog.tab->tabIndex(), dialog.cbLRD->isChecked());
        dialog.close();
    });
    form.ePrivCert->setText("typed");
    form.SpeedButton4->click();
    form.SpeedButton5->click();
    EXPECT_EQ(form.ePrivCert->text(), "typed");
    EXPECT_EQ(form.signerReference(), chosen);
    EXPECT_EQ(form.recipientReference(), (core::CertificateReference{7, "", "", ""}));
    EXPECT_THAT(openedOn, ElementsAre(std::pair(0, true), std::pair(7, false), std::pair(7, false)));
}

}  // namespace
}  // namespace korvelin::ui
