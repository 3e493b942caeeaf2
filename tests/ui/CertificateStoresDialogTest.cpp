// SPDX-License-Identifier: GPL-3.0-or-later
// Importing certificates into the stores and removing them from the certificate dialog.

#include "ui/certdlg/SelectCertificate.h"
#include "ui/certdlg/TGetCertDlg.h"

#include "core/certificates/CertificateList.h"
#include "core/stores/CertificateRemoval.h"
#include "core/certificates/StoreNames.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "support/CertificateFactory.h"
#include "support/CertificateFiles.h"
#include "support/FailingStoreApi.h"
#include "support/OpenSslPeer.h"
#include "support/TestStoreHome.h"
#include "ui/dialogs/PasswordDialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

namespace korvelin::ui {
namespace {

using testing::ElementsAre;

// A message box the dialog showed.
struct Shown {
    // Icon, caption and text together identify a report, so a test that compares a whole Shown
    // also catches a warning that turned into an information box.
    QMessageBox::Icon icon;
    QString caption;
    QString text;

    // Lets ElementsAre compare a whole box at once.
    friend bool operator==(const Shown&, const Shown&) = default;
    // GoogleTest finds this by argument-dependent lookup and prints a mismatch readably instead of
    // as raw bytes. The icon is an unscoped enum, so it comes out as its number.
    friend void PrintTo(const Shown& shown, std::ostream* out)
    {
        *out << shown.icon << " " << shown.caption.toStdString() << ": " << shown.text.toStdString();
    }
};

// Runs the dialog with nobody at the screen. Static hooks on the dialog classes stand in for the
// user: they record each box or password request in the fixture's vectors and press a button
// straight away. A test therefore sets answer and password before it opens the dialog, and
// compares shown, asked and the store contents afterwards.
class CertificateStoresDialog : public testing::Test {
protected:
    // Issued once for the suite and shared by its tests, hence the const accessors below. The
    // serial bytes are visible to the user later: 0x11 is the "11" that the removal question
    // prints for this owner.
    static void SetUpTestSuite()
    {
        owner_ = new test::IssuedCertificate(test::issueCertificate("Владелец", {0x11}));
        partner_ = new test::IssuedCertificate(test::issueCertificate("Партнёр", {0x22}));
        intermediate_ = new test::IssuedCertificate(test::issueCertificate("Промежуточный УЦ", {0x33}));
    }
    static void TearDownTestSuite()
    {
        delete owner_;
        delete partner_;
        delete intermediate_;
    }

    // The hooks are static while the lambdas capture this fixture, so they must not outlive it;
    // TearDown takes them out again.
    void SetUp() override
    {
        // Questions get the button `answer`; reports are closed with OK.
        TGetCertDlg::setMessageHook([this](QMessageBox& box) {
            // Recorded before a button is pressed, so a box that gets no click is still in the
            // list.
            shown.push_back({box.icon(), box.windowTitle(), box.text()});
            // The texts carry file and certificate names, which Qt's automatic format detection
            // could otherwise render as rich text.
            EXPECT_EQ(box.textFormat(), Qt::PlainText);
            // At most one button is clicked, as the first match returns. An answer that fits no
            // button, such as "(none)", clicks nothing, and the box ends without a choice.
            for (QAbstractButton* button : box.buttons()) {
                if (button->text() == answer || (answer.isEmpty() && box.buttonRole(button) == QMessageBox::AcceptRole))
                    return button->click();
            }
        });
        // Called once for each attempt, so the length of asked is the number of times a password
        // was requested. The same password is given every time: a wrong one stays wrong until the
        // dialog gives up.
        PasswordDialog::setExecHook([this](PasswordDialog& dialog) {
            asked.push_back(dialog.nameLabel->text());
            if (!password)
                return dialog.cancelButton->click();
            dialog.passwordEdit->setText(*password);
            dialog.okButton->click();
        });
    }

    // Runs after the test body has returned, when its local stores and handles are already
    // destroyed.
    void TearDown() override
    {
        // The exec hook still holds the last callback given to open, and that refers to locals of
        // the finished test.
        TGetCertDlg::setExecHook({});
        TGetCertDlg::setMessageHook({});
        PasswordDialog::setExecHook({});
        // Both counters are static, so they cover every OpenSslStoreApi the test made. A count
        // above zero here means that a handle was not released, in the dialog or in the test.
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(platform::OpenSslStoreApi::liveCertificates(), 0U);
    }

    static const test::IssuedCertificate& owner() { return *owner_; }
    static const test::IssuedCertificate& partner() { return *partner_; }
    static const test::IssuedCertificate& intermediate() { return *intermediate_; }
    // The issuer comes from the shared factory, not from this suite, so it is not among the
    // certificates deleted in TearDownTestSuite.
    static const test::IssuedCertificate& authority() { return test::sharedCertificateFactory().authority(); }

    // Opens the dialog on `store` through `stores` and lets `act` work in it.
    static void open(platform::StoreApi& stores, int store, const std::function<void(TGetCertDlg&)>& act)
    {
        // Stays installed after the call returns; the next open replaces it. Whatever act captures
        // has to live until SelectCertificate is back.
        TGetCertDlg::setExecHook(act);
        // The chosen certificate is of no interest to these tests: the four results are required
        // by the call and then dropped.
        QString subject, issuer, serial, thumbprint;
        // Just the store service is supplied. The other three are null, so a path that needs one
        // of them cannot be tested through this helper.
        SelectCertificate(platform::PlatformServices{nullptr, &stores, nullptr, nullptr}, store, subject, issuer,
                          serial, thumbprint);
    }

    // Imports `file` through the popup command and its file dialog.
    static void importThroughMenu(TGetCertDlg& dialog, const std::filesystem::path& file)
    {
        // The path is captured by value because the prompt stays in the dialog after this function
        // has returned and its reference parameter is gone. The prompt answers in place of the
        // file dialog, so the name filters hide nothing here: notes.txt can be imported too.
        dialog.ImportDialog.setPrompt(
            [file](QWidget*, const QString&) { return std::optional(QString::fromStdString(file.string())); });
        dialog.N2->trigger();
    }

    // "Store Subject" for every certificate of every store, "+key" when its key is kept; sorted.
    static std::vector<std::string> contents(platform::StoreApi& api)
    {
        // Revocation lists are not part of the result. A test that imports one sees an empty
        // vector here and has to rely on the report.
        std::vector<std::string> all;
        for (const core::StoreTableEntry& entry : core::StoreNames) {
            // The empty filter lists certificates that the dialog's own check boxes may hide,
            // which is how a test can tell a hidden certificate from one that was not stored.
            for (const core::ListedCertificate& listed : core::ListCertificates(api, entry.index, {})) {
                // Dereferenced without a check, since the thumbprint was listed from the same
                // store just before.
                const bool keyed = core::DescribeStoredCertificate(api, entry.index, listed.thumbprint)->hasPrivateKey;
                all.push_back(std::string(entry.name) + " " + listed.row[core::columnSubject] + (keyed ? "+key" : ""));
            }
        }
        // Byte order of the UTF-8 text, so expected lists must be written that way: "AddressBook
        // Владелец+key" comes before "AddressBook Партнёр", and every "AddressBook" before "CA".
        std::sort(all.begin(), all.end());
        return all;
    }

    // Drops `urls` on the list as a file manager does; whether the drop was taken.
    static bool drop(TGetCertDlg& dialog, const QList<QUrl>& urls)
    {
        // Item views receive drag and drop events on their viewport, not on the view itself.
        QWidget* target = dialog.grid->viewport();
        QMimeData data;
        data.setUrls(urls);
        const QPointF centre = QRectF(target->rect()).center();
        // A real drop is preceded by an enter event, and Qt delivers the drop only to a widget
        // that accepted it. The helper keeps that order and stops at a refusal.
        QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
        // Runs whatever the drop handler left in the event loop, so that callers can check the
        // import's results as soon as this returns.
        QCoreApplication::processEvents();
        return dropped.isAccepted();
    }

    static QUrl urlOf(const std::filesystem::path& file) { return QUrl::fromLocalFile(QString::fromStdString(file.string())); }

    // Writes the files to be imported. GoogleTest builds a new fixture for each test, so these
    // members start fresh per test, but not per case of a loop inside one.
    test::OpenSslPeer peer;
    std::vector<Shown> shown;
    QString answer;                     // the button a question gets; empty: its accepting one
    std::optional<QString> password;    // what the password dialog answers; nothing: cancelled
    std::vector<QString> asked;         // what the password dialog was asked about

private:
    static inline test::IssuedCertificate* owner_ = nullptr;
    static inline test::IssuedCertificate* partner_ = nullptr;
    static inline test::IssuedCertificate* intermediate_ = nullptr;
};

// Store and tab numbers agree: opening on 7 shows the tab of AddressBook, and its first row is
// selected without a click, so removal is enabled at once.
TEST_F(CertificateStoresDialog, ThePopupOffersImportAndRemovalAfterShowingACertificate)
{
    test::TestStoreHome home;
    home.put("AddressBook", "1", partner());
    platform::OpenSslStoreApi api;
    open(api, 7, [&](TGetCertDlg& dialog) {
        EXPECT_THAT(dialog.PopupMenu1->actions(), ElementsAre(dialog.N1, dialog.N2, dialog.N3));
        EXPECT_EQ(dialog.N2->text(), "Импортировать…");
        EXPECT_EQ(dialog.N3->text(), "Удалить…");
        EXPECT_TRUE(dialog.N2->isEnabled());
        EXPECT_TRUE(dialog.N3->isEnabled());
        EXPECT_THAT(dialog.ImportDialog.nameFilters(),
                    ElementsAre("Все поддерживаемые файлы (*.cer *.crt *.der *.pem *.pfx *.p12 *.p7b *.p7c *.crl)",
                                "Сертификаты (*.cer *.crt *.der *.pem)", "Контейнеры ключей (*.pfx *.p12)",
                                "Наборы сертификатов (*.p7b *.p7c)", "Списки отзыва сертификатов (*.crl)",
                                "Все файлы (*)"));

        // The empty row of an empty store names no certificate to remove.
        dialog.tab->setTabIndex(1);
        dialog.tab->changed();
        EXPECT_TRUE(dialog.N2->isEnabled());
        EXPECT_FALSE(dialog.N3->isEnabled());

        // A cancelled file dialog imports nothing and says nothing.
        dialog.ImportDialog.setPrompt([](QWidget*, const QString&) { return std::optional<QString>(); });
        dialog.N2->trigger();
    });
    EXPECT_TRUE(shown.empty());
    EXPECT_THAT(contents(api), ElementsAre("AddressBook Партнёр"));
}

TEST_F(CertificateStoresDialog, ImportsEachKindOfFileIntoTheTabsStoreAndSelectsWhatCame)
{
    // The container carries the owner's certificate with its key plus two chain certificates. Only
    // the first is to be stored; the other two must be named in the report as left out.
    const auto pfx = test::MakeKeyContainer(peer, "me.pfx", owner(), {&intermediate(), &authority()}, "пароль");
    const std::vector<std::uint8_t> der = partner().der();
    // Built from iterators because DER is binary: a zero byte inside it must not end the string.
    const auto certificate = peer.write("partner.cer", std::string(der.begin(), der.end()));
    const std::vector<std::uint8_t> crl = test::CertificateFactory::issueCrl({}, authority());
    const auto list = peer.write("ca.crl", std::string(crl.begin(), crl.end()));
    // One line for each chain certificate, in the order they were put into the container.
    const std::string chainLines
        = "\nНе импортирован: Промежуточный УЦ — сертификаты цепочки из контейнера не импортируются."
          "\nНе импортирован: Тестовый УЦ — сертификаты цепочки из контейнера не импортируются.";
    // Each case gives the tab the dialog opens on and the state expected afterwards. tab and
    // tabAfter differ only where the import itself moves the user: the container opened on tab 7
    // ends on tab 0, where its certificate went. The revocation list also goes to another store,
    // yet the tab stays at 7, as there is no certificate row to show.
    const struct Case {
        std::string name;
        int tab;
        std::filesystem::path file;
        std::optional<QString> password;
        Shown report;
        std::vector<std::string> stored;
        int tabAfter;
        QString selected;  // the subject of the selected row afterwards
    } cases[] = {
        {"a certificate", 7, certificate, std::nullopt,
         {QMessageBox::Information, "Импорт сертификатов",
          "Файл \"partner.cer\" — сертификат.\nДобавлен в \"Другие пользователи\": Партнёр."},
         {"AddressBook Партнёр"}, 7, "Партнёр"},
        {"a key container, to \"Личные\" whatever the tab", 7, pfx, "пароль",
         {QMessageBox::Information, "Импорт сертификатов",
          QString::fromStdString("Файл \"me.pfx\" — контейнер ключей PKCS#12.\n"
                                 "Добавлен в \"Личные\" вместе с закрытым ключом: Владелец."
                                 + chainLines
                                 + "\nСертификат с закрытым ключом всегда помещается в \"Личные\", какая бы вкладка "
                                   "ни была выбрана.")},
         {"My Владелец+key"}, 0, "Владелец"},
        {"a key container, wrong password", 7, pfx, "не тот",
         {QMessageBox::Warning, "Импорт сертификатов",
          "Файл \"me.pfx\" — контейнер ключей PKCS#12.\nНе импортирован: неверный пароль."},
         {}, 7, ""},
        {"a key container, password cancelled", 0, pfx, std::nullopt,
         {QMessageBox::Warning, "Импорт сертификатов",
          "Файл \"me.pfx\" — контейнер ключей PKCS#12.\nНе импортирован: пароль не введён."},
         {}, 0, ""},
        {"a PEM bundle", 3, peer.write("bundle.pem", partner().pem() + intermediate().pem() + authority().pem()),
         std::nullopt,
         {QMessageBox::Information, "Импорт сертификатов",
          "Файл \"bundle.pem\" — набор сертификатов PEM.\n"
          "Добавлен в \"Промежуточные центры сертификации\": Партнёр.\n"
          "Добавлен в \"Промежуточные центры сертификации\": Промежуточный УЦ.\n"
          "Добавлен в \"Промежуточные центры сертификации\": Тестовый УЦ."},
         {"CA Партнёр", "CA Промежуточный УЦ", "CA Тестовый УЦ"}, 3, "Партнёр"},
        {"a PKCS#7 bag", 6, test::MakeCertificateBag(peer, "partners.p7b", {&partner(), &authority()}), std::nullopt,
         {QMessageBox::Information, "Импорт сертификатов",
          "Файл \"partners.p7b\" — набор сертификатов PKCS#7.\n"
          "Добавлен в \"Доверенные лица\": Партнёр.\nДобавлен в \"Доверенные лица\": Тестовый УЦ."},
         {"TrustedPeople Партнёр", "TrustedPeople Тестовый УЦ"}, 6, "Партнёр"},
        {"a revocation list, to CA whatever the tab", 7, list, std::nullopt,
         {QMessageBox::Information, "Импорт сертификатов",
          "Файл \"ca.crl\" — список отзыва сертификатов.\n"
          "Добавлен в \"Промежуточные центры сертификации\": список отзыва издателя \"Тестовый УЦ\" от 01.01.2020 "
          "00:00:00. Подпись списка не проверена: сертификата его издателя в хранилищах нет.\n"
          "Списки отзыва всегда помещаются в \"Промежуточные центры сертификации\", какая бы вкладка ни была выбрана."},
         {}, 7, ""},
        {"a file that is none of these", 7, peer.write("notes.txt", "просто текст\n"), std::nullopt,
         {QMessageBox::Warning, "Импорт сертификатов",
          "Файл \"notes.txt\".\nНе импортирован: это не сертификат, не контейнер ключей, не набор сертификатов и не список отзыва."},
         {}, 7, ""},
        {"a certificate the filters hide", 0, certificate, std::nullopt,
         {QMessageBox::Information, "Импорт сертификатов",
          "Файл \"partner.cer\" — сертификат.\nДобавлен в \"Личные\": Партнёр.\n\nФильтры списка скрывают "
          "импортированный сертификат: снимите флажки под списком, чтобы его увидеть."},
         {"My Партнёр"}, 0, ""},
    };
    // Every case gets stores of its own, so contents lists just what that case brought in. shown
    // and asked belong to the fixture and would carry over, hence the clearing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestStoreHome home;
        platform::OpenSslStoreApi api;
        shown.clear();
        asked.clear();
        password = c.password;
        open(api, c.tab, [&](TGetCertDlg& dialog) {
            importThroughMenu(dialog, c.file);
            EXPECT_EQ(dialog.tab->tabIndex(), c.tabAfter);
            // With several certificates in a file the first one is selected: the bundle brings
            // three and ends on "Партнёр". An empty subject means that the tab shows no
            // certificate, because nothing was stored there or because the filters hide it.
            EXPECT_EQ(dialog.selectedCell(core::columnSubject), c.selected);
            // Holds for the cases without a visible certificate as well, since an empty list keeps
            // one empty row and that row is selected.
            EXPECT_EQ(dialog.grid->selectionModel()->selectedRows().size(), 1);
        });
        EXPECT_THAT(shown, ElementsAre(c.report));
        EXPECT_EQ(contents(api), c.stored);
        // A mistyped password is asked for again, up to three times.
        const std::size_t tries = c.password == QStringLiteral("не тот") ? 3 : 1;
        // Only the container asks for a password. The right one and a cancel each end after one
        // request, while the wrong one gives three entries of "me.pfx".
        EXPECT_EQ(asked, c.file == pfx ? std::vector<QString>(tries, "me.pfx") : std::vector<QString>{});
    }
}

// The import reads the container off the window's thread under a progress dialog. Its cancel,
// pressed at the first step (the MAC tried without a password), is seen before the next derivation,
// whatever the threads do meanwhile: the password the worker waits for comes after it.
TEST_F(CertificateStoresDialog, AnImportShowsItsProgressAndItsCancelStopsIt)
{
    test::TestStoreHome home;
    platform::OpenSslStoreApi api;
    const std::vector<std::uint8_t> keys = test::MakeKeyContainerOfShape(owner(), "пароль", {20, 2048});
    const auto file = peer.write("keys.p12", std::string(keys.begin(), keys.end()));
    password = QStringLiteral("пароль");
    // Counts calls of the progress hook. The cancel is pressed at the first call, and the count
    // must still be 1 after the import: no further step may be reported once it was cancelled.
    int steps = 0;
    TGetCertDlg::setProgressHook([&](QProgressDialog& progress) {
        EXPECT_EQ(progress.windowTitle(), "Импорт сертификатов");
        EXPECT_EQ(progress.windowModality(), Qt::WindowModal);
        EXPECT_TRUE(progress.isVisible());
        auto* cancel = progress.findChild<QPushButton*>();
        // A failed ASSERT leaves just this lambda, not the test, but it does keep the null pointer
        // from being used below.
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), "Отмена");
        if (++steps == 1)
            cancel->click();
    });
    open(api, 0, [&](TGetCertDlg& dialog) { importThroughMenu(dialog, file); });
    // TearDown does not reset this hook, and it refers to the local steps. Cleared here, it also
    // leaves the second import below uncounted.
    TGetCertDlg::setProgressHook({});
    EXPECT_EQ(steps, 1);
    EXPECT_THAT(shown, ElementsAre(Shown{QMessageBox::Warning, "Импорт сертификатов",
                                         "Файл \"keys.p12\" — контейнер ключей PKCS#12.\n"
                                         "Не импортирован: операция была отменена пользователем."}));
    EXPECT_TRUE(contents(api).empty());

    // Without a cancel the same container is imported.
    shown.clear();
    // Uses the same file, password and stores as the cancelled run, so it also shows that the
    // cancel left nothing behind that blocks a later import.
    open(api, 0, [&](TGetCertDlg& dialog) { importThroughMenu(dialog, file); });
    EXPECT_THAT(contents(api), ElementsAre("My Владелец+key"));
}

TEST_F(CertificateStoresDialog, ACertificateWithTheIssuerAndSerialOfAStoredOneIsRefusedNamingIt)
{
    test::TestStoreHome home;
    home.put("AddressBook", "partner", partner());
    // Issued again with the same name and serial as the stored partner but as a certificate of its
    // own, so issuer and serial match while the thumbprint differs.
    const test::IssuedCertificate forged = test::issueCertificate("Партнёр", {0x22});
    const std::vector<std::uint8_t> der = forged.der();
    const auto file = peer.write("forged.cer", std::string(der.begin(), der.end()));
    platform::OpenSslStoreApi api;
    std::string stored;
    {
        // The inner scope closes the store and certificate handles before the dialog opens. The
        // thumbprint is read from the store because the report must name the certificate already
        // there, not the one in the file.
        const platform::StoreHandle book = api.openSystemStore("AddressBook");
        const platform::CertificateHandle certificate = api.enumCertificates(*book, {});
        stored = core::ThumbprintOf(*certificate);
    }
    // Opened on tab 6 while the stored certificate is in store 7: the clash has to be found across
    // the stores, not only in the one being imported into.
    open(api, 6, [&](TGetCertDlg& dialog) { importThroughMenu(dialog, file); });
    EXPECT_THAT(shown, ElementsAre(Shown{QMessageBox::Warning, "Импорт сертификатов",
                                         QString::fromStdString(
                                             "Файл \"forged.cer\" — сертификат.\n"
                                             "Не импортирован: Партнёр — в хранилищах уже есть другой сертификат того "
                                             "же издателя с тем же серийным номером: \"Партнёр\" в \"Другие "
                                             "пользователи\", отпечаток "
                                             + stored
                                             + ". Издатель не выдаёт один серийный номер дважды: один из двух "
                                               "сертификатов подделан или ошибочен.\n"
                                               "Из этого файла в хранилища ничего не записано.")}));
    // Had the second certificate been accepted, it would be listed as "TrustedPeople Партнёр".
    EXPECT_THAT(contents(api), ElementsAre("AddressBook Партнёр"));
}

TEST_F(CertificateStoresDialog, AFailedWriteLeavesTheStoresAsTheyWere)
{
    test::TestStoreHome home;
    platform::OpenSslStoreApi real;
    test::FailingStoreApi api(real);
    test::FaultPlan plan;
    // The bundle needs two writes. The first, for "Партнёр", goes through and the second, for
    // "Тестовый УЦ", fails, so the import has to take the first one back.
    plan.failAt({"stores.addCertificateContext", 2});
    api.plan = &plan;
    const auto bundle = peer.write("bundle.pem", partner().pem() + authority().pem());
    open(api, 7, [&](TGetCertDlg& dialog) { importThroughMenu(dialog, bundle); });
    // Without this the test could pass for another reason, for example if the import were refused
    // before it reached the second write.
    EXPECT_TRUE(plan.injected());
    // Both certificates are reported, each with its own reason: one could not be written, the
    // other was given up because of it.
    EXPECT_THAT(shown, ElementsAre(Shown{QMessageBox::Warning, "Импорт сертификатов",
                                         "Файл \"bundle.pem\" — набор сертификатов PEM.\n"
                                         "Не импортирован: Партнёр — не записан, потому что не удалось записать "
                                         "другой сертификат файла.\n"
                                         "Не импортирован: Тестовый УЦ — в хранилище \"Другие пользователи\" не "
                                         "удаётся записать.\n"
                                         "Из этого файла в хранилища ничего не записано."}));
    // Read through the real stores, so the listing does not pass through the failure plan.
    EXPECT_TRUE(contents(real).empty());
}

TEST_F(CertificateStoresDialog, FilesDroppedOnTheListAreImportedWithOneReport)
{
    test::TestStoreHome home;
    platform::OpenSslStoreApi api;
    const auto certificate = peer.write("partner.pem", partner().pem());
    const auto garbage = peer.write("notes.txt", "просто текст\n");
    std::filesystem::create_directory(peer.file("папка"));
    // Three drops in one dialog session: the first two are refused at the enter event and the last
    // is taken, so one report is all that may be shown.
    open(api, 7, [&](TGetCertDlg& dialog) {
        // Only files of this machine are taken, and then all of them.
        EXPECT_FALSE(drop(dialog, {QUrl("https://example.org/partner.cer")}));
        // A single web address spoils the whole drop, even next to a local file that could be
        // imported.
        EXPECT_FALSE(drop(dialog, {urlOf(certificate), QUrl("https://example.org/partner.cer")}));
        EXPECT_TRUE(shown.empty());

        // A file that cannot be imported does not stop those after it: the certificate stands
        // between a text file and a folder and is still stored.
        EXPECT_TRUE(drop(dialog, {urlOf(garbage), urlOf(certificate), urlOf(peer.file("папка"))}));
        EXPECT_EQ(dialog.selectedCell(core::columnSubject), "Партнёр");
    });
    // Sections follow the order of the drop, separated by an empty line. One failed file is enough
    // to make the whole box a warning, although a certificate was imported.
    EXPECT_THAT(shown, ElementsAre(Shown{QMessageBox::Warning, "Импорт сертификатов",
                                         "Файл \"notes.txt\".\nНе импортирован: это не сертификат, не контейнер "
                                         "ключей, не набор сертификатов и не список отзыва.\n\n"
                                         "Файл \"partner.pem\" — сертификат.\n"
                                         "Добавлен в \"Другие пользователи\": Партнёр.\n\n"
                                         "Файл \"папка\".\nНе импортирован: это папка, а не файл."}));
    EXPECT_THAT(contents(api), ElementsAre("AddressBook Партнёр"));
}

TEST_F(CertificateStoresDialog, RemovesTheSelectedCertificateAfterAConfirmationAndSelectsItsNeighbour)
{
    // %1 takes the subject and %2 the serial, filled in together by one arg call in each case.
    const QString question = "Удалить сертификат \"%1\" из хранилища \"Другие пользователи\"?\n\n"
                             "Кем выдан: Тестовый УЦ\nСерийный номер: %2";
    const QString keyLine = "\n\nЗакрытый ключ этого сертификата будет удалён безвозвратно.";
    // Rows follow the order of the files put below: 0 is "Партнёр", 1 "Владелец", 2 "Промежуточный
    // УЦ". Removing row 1 selects the certificate that moves up into its place; removing row 2,
    // the last, selects the one before it. Without a confirmation the selection stays where it
    // was.
    const struct Case {
        std::string name;
        int row;
        QString answer;
        QString question;
        std::vector<std::string> stored;
        QString selected;
    } cases[] = {
        {"with its key, confirmed", 1, "Удалить", question.arg("Владелец", "11") + keyLine,
         {"AddressBook Партнёр", "AddressBook Промежуточный УЦ"}, "Промежуточный УЦ"},
        {"the last row, confirmed", 2, "Удалить", question.arg("Промежуточный УЦ", "33"),
         {"AddressBook Владелец+key", "AddressBook Партнёр"}, "Владелец"},
        {"with its key, cancelled", 1, "Отмена", question.arg("Владелец", "11") + keyLine,
         {"AddressBook Владелец+key", "AddressBook Партнёр", "AddressBook Промежуточный УЦ"}, "Владелец"},
        {"closed without an answer", 0, "(none)", question.arg("Партнёр", "22"),
         {"AddressBook Владелец+key", "AddressBook Партнёр", "AddressBook Промежуточный УЦ"}, "Партнёр"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestStoreHome home;
        home.put("AddressBook", "1", partner());
        // The only one of the three with a key file, so the line about losing the private key may
        // appear in its question and in no other.
        home.put("AddressBook", "2", owner(), test::KeyFile::plain);
        home.put("AddressBook", "3", intermediate());
        platform::OpenSslStoreApi api;
        shown.clear();
        answer = c.answer;
        open(api, 7, [&](TGetCertDlg& dialog) {
            dialog.grid->setCurrentCell(c.row, 2);
            dialog.N3->trigger();
            EXPECT_EQ(dialog.selectedCell(core::columnSubject), c.selected);
            EXPECT_EQ(dialog.grid->selectionModel()->selectedRows().size(), 1);
        });
        // The question is the only box: a removal that succeeds is not reported separately.
        EXPECT_THAT(shown, ElementsAre(Shown{QMessageBox::Question, "Удаление сертификата", c.question}));
        EXPECT_EQ(contents(api), c.stored);
        // The key file must go with its certificate and stay if the user declines. Looking at the
        // first entry is enough, because the owner sorts before the other two whenever it is still
        // stored.
        EXPECT_EQ(std::filesystem::exists(home.storeDirectory("AddressBook") / "2.key"),
                  c.stored.front() == "AddressBook Владелец+key");
    }
}

TEST_F(CertificateStoresDialog, ARemovalThatFailsKeepsTheCertificateAndSaysSo)
{
    test::TestStoreHome home;
    home.put("AddressBook", "1", partner(), test::KeyFile::plain);
    platform::OpenSslStoreApi real;
    test::FailingStoreApi api(real);
    test::FaultPlan plan;
    // The very first deletion fails. The answer is left empty, so the confirmation is accepted and
    // the removal really gets as far as the store.
    plan.failAt({"stores.deleteCertificate", 1});
    api.plan = &plan;
    open(api, 7, [&](TGetCertDlg& dialog) {
        dialog.N3->trigger();
        EXPECT_EQ(dialog.selectedCell(core::columnSubject), "Партнёр");
    });
    // Fatal because the next check indexes the vector. The first box is the question, the second
    // the failure report.
    ASSERT_EQ(shown.size(), 2U);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(shown[1], (Shown{QMessageBox::Warning, "Удаление сертификата",
                               "Сертификат \"Партнёр\" не удаётся удалить из хранилища \"Другие пользователи\"."}));
    // The key has to survive as well: a removal that dropped the key before failing on the
    // certificate would lose the "+key" here.
    EXPECT_THAT(contents(real), ElementsAre("AddressBook Партнёр+key"));
}

}  // namespace
}  // namespace korvelin::ui
