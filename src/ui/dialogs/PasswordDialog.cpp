// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/PasswordDialog.h"

#include "ui/forms/FormFont.h"
#include "ui/forms/ModalRun.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvelin::ui {

namespace {

constexpr int dialogWidth = 440;

PasswordDialog::ExecHook& installedHook()
{
    static PasswordDialog::ExecHook hook;
    return hook;
}

QLabel* wrappedLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

PasswordDialog::PasswordDialog(const QString& displayName, const QString& serial, bool afterWrongPassword,
                               QWidget* parent)
    : PasswordDialog(QStringLiteral("Введите пароль закрытого ключа сертификата."),
                     {{QStringLiteral("Кому выдан:"), wrappedLabel(displayName)},
                      {QStringLiteral("Серийный номер:"), wrappedLabel(serial)}},
                     afterWrongPassword, parent)
{
}

std::unique_ptr<PasswordDialog> PasswordDialog::forContainer(const QString& file, bool afterWrongPassword,
                                                             QWidget* parent)
{
    return std::unique_ptr<PasswordDialog>(
        new PasswordDialog(QStringLiteral("Введите пароль контейнера закрытого ключа."),
                           {{QStringLiteral("Файл:"), wrappedLabel(file)}}, afterWrongPassword, parent));
}

PasswordDialog::PasswordDialog(const QString& prompt, const Rows& rows, bool afterWrongPassword, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("PasswordDialog"));
    setWindowTitle(QStringLiteral("Пароль закрытого ключа"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(formFont(8));

    wrongPasswordLabel = wrappedLabel(QStringLiteral("Неверный пароль закрытого ключа."));
    QPalette palette = wrongPasswordLabel->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    wrongPasswordLabel->setPalette(palette);
    QFont bold = wrongPasswordLabel->font();
    bold.setBold(true);
    wrongPasswordLabel->setFont(bold);
    wrongPasswordLabel->setVisible(afterWrongPassword);

    promptLabel = wrappedLabel(prompt);
    nameLabel = rows.value(0).second;
    serialLabel = rows.value(1).second;
    passwordEdit = new QLineEdit;
    passwordEdit->setEchoMode(QLineEdit::Password);

    auto* fields = new QFormLayout;
    fields->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    fields->setRowWrapPolicy(QFormLayout::DontWrapRows);
    for (const auto& [caption, label] : rows)
        fields->addRow(caption, label);
    fields->addRow(QStringLiteral("Пароль:"), passwordEdit);

    okButton = new QPushButton(QStringLiteral("ОК"));
    okButton->setDefault(true);
    cancelButton = new QPushButton(QStringLiteral("Отмена"));
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(wrongPasswordLabel);
    layout->addWidget(promptLabel);
    layout->addLayout(fields);
    layout->addSpacing(4);
    layout->addLayout(buttons);

    fitHeight();
    passwordEdit->setFocus();
}

void PasswordDialog::fitHeight()
{
    setFixedWidth(dialogWidth);
    setFixedHeight(layout()->totalHeightForWidth(dialogWidth));
}

void PasswordDialog::setTriesLeft(int triesLeft)
{
    wrongPasswordLabel->setText(
        QStringLiteral("Неверный пароль закрытого ключа. Осталось попыток: %1.").arg(triesLeft));
    fitHeight();
}

void PasswordDialog::setExecHook(ExecHook hook)
{
    installedHook() = std::move(hook);
}

int PasswordDialog::execute()
{
    return runModal<PasswordDialog>(*this, installedHook());
}

}  // namespace korvelin::ui
