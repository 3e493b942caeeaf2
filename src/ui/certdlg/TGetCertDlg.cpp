// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/certdlg/TGetCertDlg.h"

#include "core/certificates/CertificateList.h"
#include "core/stores/CertificateRemoval.h"
#include "core/certificates/StoreNames.h"
#include "core/status/CertificateStoreTexts.h"
#include "core/stores/StoreLookup.h"
#include "ui/certdlg/CertificateViewer.h"
#include "ui/forms/FormFont.h"
#include "ui/forms/ModalRun.h"
#include "ui/jobs/BackgroundJob.h"

#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>

#include <algorithm>

namespace korvelin::ui {

namespace {

// The bound viewer, shared by every dialog for the life of the process; once bound it stays.
TGetCertDlg::ViewerProc& ViewContextProc()
{
    static TGetCertDlg::ViewerProc proc;
    return proc;
}

TGetCertDlg::ViewerBinder& installedBinder()
{
    static TGetCertDlg::ViewerBinder binder;
    return binder;
}

TGetCertDlg::ExecHook& installedHook()
{
    static TGetCertDlg::ExecHook hook;
    return hook;
}

TGetCertDlg::MessageHook& installedMessageHook()
{
    static TGetCertDlg::MessageHook hook;
    return hook;
}

TGetCertDlg::ProgressHook& installedProgressHook()
{
    static TGetCertDlg::ProgressHook hook;
    return hook;
}

// The program's own viewer is part of it, so binding it cannot fail.
TGetCertDlg::ViewerProc bindOwnViewer()
{
    return ShowCertificateViewer;
}

constexpr const char* headerTexts[] = {"Выдан(кому)",    "РНС ЛРД",         "Выдан(кем)", "Действителен с",
                                       "Действителен по", "Серийный номер", ""};

constexpr int personalStoreIndex = 0;

QStringList importFilters()
{
    // The first offers every kind at once, so that any of them is seen without choosing a filter.
    return {QStringLiteral("Все поддерживаемые файлы (*.cer *.crt *.der *.pem *.pfx *.p12 *.p7b *.p7c *.crl)"),
            QStringLiteral("Сертификаты (*.cer *.crt *.der *.pem)"), QStringLiteral("Контейнеры ключей (*.pfx *.p12)"),
            QStringLiteral("Наборы сертификатов (*.p7b *.p7c)"), QStringLiteral("Списки отзыва сертификатов (*.crl)"),
            QStringLiteral("Все файлы (*)")};
}

// The files a drop carries when every one of them is a file of this machine; nothing otherwise.
QStringList localFiles(const QMimeData* data)
{
    QStringList files;
    if (data == nullptr)
        return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        files.push_back(url.toLocalFile());
    }
    return files;
}

bool imported(const core::ImportOutcome& outcome)
{
    return outcome.certificate && outcome.status != core::ImportStatus::refused
           && outcome.status != core::ImportStatus::chainNotImported;
}

}  // namespace

TGetCertDlg::TGetCertDlg(platform::PlatformServices services, QWidget* parent)
    : QDialog(parent), services_(services)
{
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(formFont(8));
    setFixedSize(647, 355);

    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setFixedHeight(20);

    connect(Button3, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(Button1, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(tab, &TTabControl::changed, this, &TGetCertDlg::tabChange);
    connect(cbGost, &QCheckBox::clicked, this, &TGetCertDlg::cbGostClick);
    connect(cbLRD, &QCheckBox::clicked, this, &TGetCertDlg::cbLRDClick);
    connect(N1, &QAction::triggered, this, &TGetCertDlg::N1Click);
    connect(grid, &QWidget::customContextMenuRequested, this, &TGetCertDlg::showPopupMenu);
    connect(grid, &QTableWidget::cellDoubleClicked, Button3, &QPushButton::click);
    connect(N2, &QAction::triggered, this, &TGetCertDlg::N2Click);
    connect(N3, &QAction::triggered, this, &TGetCertDlg::N3Click);
    connect(grid, &QTableWidget::currentCellChanged, this, &TGetCertDlg::updatePopupItems);
    ImportDialog.setNameFilters(importFilters());
    grid->viewport()->setAcceptDrops(true);
    grid->viewport()->installEventFilter(this);
    FormCreate();
}

void TGetCertDlg::setExecHook(ExecHook hook)
{
    installedHook() = std::move(hook);
}

void TGetCertDlg::setViewerBinder(ViewerBinder binder)
{
    installedBinder() = std::move(binder);
    ViewContextProc() = nullptr;
}

void TGetCertDlg::setMessageHook(MessageHook hook)
{
    installedMessageHook() = std::move(hook);
}

void TGetCertDlg::setProgressHook(ProgressHook hook)
{
    installedProgressHook() = std::move(hook);
}

int TGetCertDlg::execute()
{
    return runModal<TGetCertDlg>(*this, installedHook());
}

void TGetCertDlg::FormCreate()
{
    if (!ViewContextProc())
        ViewContextProc() = installedBinder() ? installedBinder()() : bindOwnViewer();
    N1->setEnabled(static_cast<bool>(ViewContextProc()));

    for (int column = 0; column < core::columnCount; ++column)
        grid->setHorizontalHeaderItem(column, new QTableWidgetItem(QString::fromUtf8(headerTexts[column])));

    FStoreIndex = 0;
}

void TGetCertDlg::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
    // The list has the focus, its current row selected: Enter chooses that row.
    if (!event->spontaneous())
        grid->setFocus(Qt::OtherFocusReason);
}

void TGetCertDlg::keyPressEvent(QKeyEvent* event)
{
    // Neither button is the dialog's cancel button, so Escape closes nothing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->ignore();
        return;
    }
    // Nor its default button: Enter presses the button that has the focus, and in the list "ОК",
    // as a double click on a row does.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        auto* focused = focusWidget() == grid ? Button3 : qobject_cast<QPushButton*>(focusWidget());
        if (focused != nullptr && focused->isEnabled())
            focused->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TGetCertDlg::FormShow()
{
    tab->setTabIndex(FStoreIndex);
    FillGrid(tab->tabIndex());
}

void TGetCertDlg::tabChange()
{
    FillGrid(tab->tabIndex());
}

void TGetCertDlg::cbGostClick()
{
    FillGrid(tab->tabIndex());
}

void TGetCertDlg::cbLRDClick()
{
    FillGrid(tab->tabIndex());
}

void TGetCertDlg::N1Click()
{
    ShowCertificate(tab->tabIndex(), selectedThumbprint());
}

void TGetCertDlg::ShowCertificate(int storeIndex, const QString& thumbprint)
{
    if (!ViewContextProc() || services_.stores == nullptr)
        return;
    if (storeIndex < 0 || storeIndex >= static_cast<int>(core::StoreNames.size()))
        return;
    platform::StoreApi& api = *services_.stores;
    platform::StoreHandle store = api.openSystemStore(core::StoreNames[static_cast<std::size_t>(storeIndex)].name);
    if (!store)
        return;
    core::CertificateReference reference;
    reference.thumbprint = thumbprint.toStdString();
    platform::CertificateHandle certificate
        = reference.thumbprint.empty() ? platform::CertificateHandle()
                                       : core::LookUpCertificate(api, *store, reference).certificate;
    if (certificate)
        ViewContextProc()(this, api, *certificate);
    certificate.reset();
    store.reset();
}

void TGetCertDlg::FillGrid(int storeIndex)
{
    std::vector<core::ListedCertificate> rows;
    if (services_.stores != nullptr)
        rows = core::ListCertificates(*services_.stores, storeIndex, {cbGost->isChecked(), cbLRD->isChecked()});

    grid->clearContents();
    const int rowCount = std::max(1, static_cast<int>(rows.size()));
    grid->setRowCount(rowCount);
    for (int row = 0; row < rowCount; ++row) {
        for (int column = 0; column < core::columnCount; ++column) {
            const std::string& text = rows.empty() ? std::string() : rows[static_cast<std::size_t>(row)].row[column];
            auto* item = new QTableWidgetItem(QString::fromStdString(text));
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            // The first cell keeps what names the row's certificate alone.
            if (column == 0 && !rows.empty())
                item->setData(Qt::UserRole, QString::fromStdString(rows[static_cast<std::size_t>(row)].thumbprint));
            grid->setItem(row, column, item);
        }
    }
    grid->setCurrentCell(0, 0);
    grid->scrollToTop();
    updatePopupItems();
}

QString TGetCertDlg::selectedCell(int column) const
{
    const QTableWidgetItem* item = grid->item(grid->currentRow(), column);
    return item != nullptr ? item->text() : QString();
}

QString TGetCertDlg::selectedThumbprint() const
{
    const QTableWidgetItem* item = grid->item(grid->currentRow(), 0);
    return item != nullptr ? item->data(Qt::UserRole).toString() : QString();
}

void TGetCertDlg::showPopupMenu(const QPoint& position)
{
    PopupMenu1->popup(grid->viewport()->mapToGlobal(position));
}

void TGetCertDlg::updatePopupItems()
{
    N2->setEnabled(services_.stores != nullptr);
    N3->setEnabled(services_.stores != nullptr && !selectedThumbprint().isEmpty());
}

void TGetCertDlg::runMessageBox(QMessageBox& box)
{
    // Names from certificates and files are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    runModal<QMessageBox>(box, installedMessageHook());
}

bool TGetCertDlg::fillAndSelect(int storeIndex, const QString& thumbprint, int fallbackRow)
{
    FillGrid(storeIndex);
    int row = -1;
    for (int candidate = 0; candidate < grid->rowCount() && !thumbprint.isEmpty(); ++candidate) {
        const QTableWidgetItem* item = grid->item(candidate, 0);
        if (item != nullptr && item->data(Qt::UserRole).toString() == thumbprint) {
            row = candidate;
            break;
        }
    }
    const bool listed = row >= 0;
    if (!listed)
        row = std::clamp(fallbackRow, 0, grid->rowCount() - 1);
    grid->setCurrentCell(row, 0);
    grid->scrollToItem(grid->item(row, 0));
    return listed;
}

void TGetCertDlg::N2Click()
{
    if (services_.stores != nullptr && ImportDialog.execute(this))
        importFiles({ImportDialog.fileName()});
}

void TGetCertDlg::importFiles(const QStringList& files)
{
    if (services_.stores == nullptr || files.isEmpty())
        return;
    const int tabStore = tab->tabIndex();
    const core::ImportOptions options{tabStore, personalStoreIndex, false, std::nullopt};
    std::vector<core::FileImport> imports;
    for (const QString& file : files)
        imports.push_back({std::filesystem::path(QFile::encodeName(file).toStdString()), {}});
    runImports(imports, options);
    std::vector<core::ImportOutcome> outcomes;
    for (const core::FileImport& import : imports)
        outcomes.insert(outcomes.end(), import.report.outcomes.begin(), import.report.outcomes.end());
    const bool shown = showImported(outcomes);

    std::string text = core::ImportMessageText(imports, tabStore);
    if (!shown)
        text += "\n\nФильтры списка скрывают импортированный сертификат: снимите флажки под списком, чтобы его увидеть.";
    const bool succeeded = std::all_of(imports.begin(), imports.end(),
                                       [](const core::FileImport& import) { return import.report.succeeded(); });
    QMessageBox box(succeeded ? QMessageBox::Information : QMessageBox::Warning, QStringLiteral("Импорт сертификатов"),
                    QString::fromStdString(text), QMessageBox::Ok, this);
    runMessageBox(box);
}

void TGetCertDlg::runImports(std::vector<core::FileImport>& imports, const core::ImportOptions& options)
{
    QProgressDialog progress(QStringLiteral("Чтение файла…"), QStringLiteral("Отмена"), 0, 100, this);
    progress.setWindowTitle(QStringLiteral("Импорт сертификатов"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    // Shown at once, so that nothing in the dialog (which reads the stores the import writes) is
    // used while the import runs.
    progress.setMinimumDuration(0);
    progress.setValue(0);
    progress.show();

    BackgroundJob job;
    std::exception_ptr failure;
    connect(&job, &BackgroundJob::progressed, &progress, [&](int percent) {
        progress.setValue(percent);
        if (installedProgressHook())
            installedProgressHook()(progress);
    });
    connect(&job, &BackgroundJob::finished, &progress, [&](std::exception_ptr ended) { failure = ended; });
    connect(&progress, &QProgressDialog::canceled, &job, &BackgroundJob::cancel);

    platform::StoreApi& api = *services_.stores;
    job.start([&](const core::JobControl& control) {
        for (core::FileImport& import : imports) {
            if (control.cancel.stop_requested()) {
                import.report.outcomes.assign(
                    1, {core::ImportStatus::refused, core::ImportProblem::cancelled, options.store, std::nullopt, false, std::nullopt});
                continue;
            }
            import.report = core::ImportCertificates(api, import.file, &passwordPrompt_, options, control);
        }
    });
    job.waitForEnd();
    progress.hide();
    if (failure)
        std::rethrow_exception(failure);
}

bool TGetCertDlg::showImported(const std::vector<core::ImportOutcome>& outcomes)
{
    const int tabStore = tab->tabIndex();
    auto chosen = std::find_if(outcomes.begin(), outcomes.end(), [&](const core::ImportOutcome& outcome) {
        return imported(outcome) && outcome.store == tabStore;
    });
    if (chosen == outcomes.end())
        chosen = std::find_if(outcomes.begin(), outcomes.end(), imported);
    if (chosen == outcomes.end()) {
        fillAndSelect(tabStore, selectedThumbprint(), grid->currentRow());
        return true;
    }
    // A certificate that went to another store is shown there.
    if (chosen->store != tabStore)
        tab->setTabIndex(chosen->store);
    return fillAndSelect(tab->tabIndex(), QString::fromStdString(chosen->certificate->thumbprint), 0);
}

void TGetCertDlg::N3Click()
{
    const QString thumbprint = selectedThumbprint();
    if (services_.stores == nullptr || thumbprint.isEmpty())
        return;
    platform::StoreApi& api = *services_.stores;
    const int store = tab->tabIndex();
    const int row = grid->currentRow();
    const std::optional<core::StoredCertificateFacts> facts
        = core::DescribeStoredCertificate(api, store, thumbprint.toStdString());
    if (!facts) {
        const core::StoredCertificateFacts listed{{store, selectedCell(core::columnSubject).toStdString(),
                                                   selectedCell(core::columnIssuer).toStdString(),
                                                   selectedCell(core::columnSerial).toStdString(),
                                                   thumbprint.toStdString()},
                                                  false};
        fillAndSelect(store, QString(), row);
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Удаление сертификата"),
                        QString::fromStdString(core::RemovalFailureText(core::RemovalStatus::notFound, listed)),
                        QMessageBox::Ok, this);
        runMessageBox(box);
        return;
    }

    QMessageBox question(QMessageBox::Question, QStringLiteral("Удаление сертификата"),
                         QString::fromStdString(core::RemovalQuestionText(*facts)), QMessageBox::NoButton, this);
    QPushButton* remove = question.addButton(QStringLiteral("Удалить"), QMessageBox::AcceptRole);
    QPushButton* keep = question.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    question.setDefaultButton(keep);
    question.setEscapeButton(keep);
    runMessageBox(question);
    if (question.clickedButton() != remove)
        return;

    const core::RemovalResult result = core::RemoveCertificate(api, store, thumbprint.toStdString());
    if (result.status == core::RemovalStatus::removed) {
        fillAndSelect(store, QString(), row);
        return;
    }
    fillAndSelect(store, thumbprint, row);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Удаление сертификата"),
                    QString::fromStdString(core::RemovalFailureText(result.status, *facts)), QMessageBox::Ok, this);
    runMessageBox(box);
}

bool TGetCertDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != grid->viewport() || services_.stores == nullptr)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!drag->mimeData()->hasUrls())
            return false;
        // Only files of this machine are taken.
        if (localFiles(drag->mimeData()).isEmpty())
            drag->ignore();
        else
            drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData()->hasUrls())
            return false;
        const QStringList files = localFiles(drop->mimeData());
        if (files.isEmpty())
            return true;
        drop->acceptProposedAction();
        // The drag's source waits for the drop to end: the import and its dialogs come after it.
        QMetaObject::invokeMethod(this, [this, files] { importFiles(files); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return QDialog::eventFilter(watched, event);
    }
}

}  // namespace korvelin::ui
