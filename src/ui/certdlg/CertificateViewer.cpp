// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/certdlg/CertificateViewer.h"

#include "core/trust/SignerTrust.h"
#include "core/trust/TrustStatusText.h"
#include "platform/certificates/SystemTime.h"
#include "ui/forms/FormFont.h"
#include "ui/forms/ModalRun.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace korvelin::ui {

namespace {

TCertificateViewer::ExecHook& installedHook()
{
    static TCertificateViewer::ExecHook hook;
    return hook;
}

QString text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

QLabel* valueLabel(const QString& value)
{
    auto* label = new QLabel(value);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void markAsProblem(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(palette);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
}

QFrame* separator()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

TCertificateViewer::TCertificateViewer(core::CertificateDetails details, QWidget* parent, std::string trustLine,
                                       bool trusted)
    : QDialog(parent), details_(std::move(details)), trustLine_(std::move(trustLine)), trusted_(trusted)
{
    setObjectName(QStringLiteral("CertificateViewer"));
    setWindowTitle(QStringLiteral("Сертификат"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(formFont(8));
    resize(520, 440);

    pages = new QTabWidget(this);
    pages->addTab(createGeneralPage(), QStringLiteral("Общие"));
    pages->addTab(createFieldsPage(), QStringLiteral("Состав"));

    okButton = new QPushButton(QStringLiteral("ОК"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addLayout(buttons);
}

QWidget* TCertificateViewer::createGeneralPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* heading = new QLabel(QStringLiteral("Сведения о сертификате"));
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 2);
    heading->setFont(bold);
    layout->addWidget(heading);

    validityLabel = valueLabel(text(std::string(core::ValidityText(details_.validity))));
    validityLabel->setObjectName(QStringLiteral("validityLabel"));
    if (details_.validity != core::Validity::valid)
        markAsProblem(validityLabel);
    layout->addWidget(validityLabel);
    if (!trustLine_.empty()) {
        trustLabel = valueLabel(text(trustLine_));
        trustLabel->setObjectName(QStringLiteral("trustLabel"));
        if (!trusted_)
            markAsProblem(trustLabel);
        layout->addWidget(trustLabel);
    }
    layout->addWidget(separator());

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->addRow(QStringLiteral("Кому выдан:"), valueLabel(text(details_.subjectName)));
    form->addRow(QStringLiteral("Кем выдан:"), valueLabel(text(details_.issuerName)));
    form->addRow(QStringLiteral("Действителен с:"), valueLabel(text(details_.validFrom) + QStringLiteral(" UTC")));
    form->addRow(QStringLiteral("Действителен по:"), valueLabel(text(details_.validTo) + QStringLiteral(" UTC")));
    form->addRow(QStringLiteral("Серийный номер:"), valueLabel(text(details_.serial)));
    form->addRow(QStringLiteral("Алгоритм подписи:"), valueLabel(text(details_.signatureAlgorithm)));
    form->addRow(QStringLiteral("Открытый ключ:"), valueLabel(text(details_.publicKeyAlgorithm)));
    form->addRow(QStringLiteral("Использование ключа:"),
                 valueLabel(details_.keyUsage.empty() ? QStringLiteral("не ограничено") : text(details_.keyUsage)));
    form->addRow(QStringLiteral("РНС ЛРД:"), valueLabel(text(details_.lrdRegistration)));
    form->addRow(QStringLiteral("Отпечаток SHA-1:"), valueLabel(text(details_.sha1Thumbprint)));
    layout->addLayout(form);
    layout->addWidget(separator());

    privateKeyLabel = valueLabel(details_.hasPrivateKey ? QStringLiteral("Есть закрытый ключ для этого сертификата.")
                                                        : QStringLiteral("Закрытого ключа для этого сертификата нет."));
    privateKeyLabel->setObjectName(QStringLiteral("privateKeyLabel"));
    layout->addWidget(privateKeyLabel);
    layout->addStretch();
    return page;
}

QWidget* TCertificateViewer::createFieldsPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    const std::vector<core::CertificateField> fields = core::CertificateFields(details_);
    fieldList = new QTableWidget(static_cast<int>(fields.size()), 2);
    fieldList->setObjectName(QStringLiteral("fieldList"));
    fieldList->setHorizontalHeaderLabels({QStringLiteral("Поле"), QStringLiteral("Значение")});
    fieldList->verticalHeader()->setVisible(false);
    fieldList->verticalHeader()->setDefaultSectionSize(20);
    fieldList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fieldList->setSelectionBehavior(QAbstractItemView::SelectRows);
    fieldList->setSelectionMode(QAbstractItemView::SingleSelection);
    fieldList->setWordWrap(false);
    fieldList->setShowGrid(false);
    fieldList->horizontalHeader()->setStretchLastSection(true);
    fieldList->setColumnWidth(0, 170);
    for (std::size_t row = 0; row < fields.size(); ++row) {
        for (int column = 0; column < 2; ++column) {
            const std::string& cell = column == 0 ? fields[row].name : fields[row].value;
            auto* item = new QTableWidgetItem(text(cell));
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            item->setData(Qt::UserRole, text(fields[row].detail));
            fieldList->setItem(static_cast<int>(row), column, item);
        }
    }

    fieldValue = new QPlainTextEdit;
    fieldValue->setObjectName(QStringLiteral("fieldValue"));
    fieldValue->setReadOnly(true);
    fieldValue->setMaximumHeight(110);

    connect(fieldList, &QTableWidget::currentCellChanged, this, [this](int row) { showField(row); });
    fieldList->setCurrentCell(0, 0);
    showField(0);

    layout->addWidget(fieldList);
    layout->addWidget(fieldValue);
    return page;
}

void TCertificateViewer::showField(int row)
{
    const QTableWidgetItem* item = fieldList->item(row, 1);
    fieldValue->setPlainText(item != nullptr ? item->data(Qt::UserRole).toString() : QString());
}

void TCertificateViewer::setExecHook(ExecHook hook)
{
    installedHook() = std::move(hook);
}

int TCertificateViewer::execute()
{
    return runModal<TCertificateViewer>(*this, installedHook());
}

void ShowCertificateViewer(QWidget* parent, platform::StoreApi& api, const platform::CertificateContext& certificate)
{
    const platform::PlatformServices services{nullptr, &api, nullptr, nullptr};
    const platform::ChainVerification trust = core::JudgeSignerTrust(services, certificate.x509(), {});
    TCertificateViewer viewer(core::DescribeCertificate(api, certificate, platform::currentSystemTime()), parent,
                              core::CertificateTrustLine(trust), trust.verdict == platform::ChainVerdict::trusted);
    viewer.execute();
}

}  // namespace korvelin::ui
