// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/MessageBox.h"

#include "ui/forms/ModalRun.h"

#include <QMessageBox>
#include <QPushButton>

namespace korvelin::ui {

namespace {

MessageBoxHook& installedQuestionHook()
{
    static MessageBoxHook hook;
    return hook;
}

}  // namespace

void setQuestionBoxHook(MessageBoxHook hook)
{
    installedQuestionHook() = std::move(hook);
}

void ShowMessageBox(QWidget* parent, const std::string& text, const std::string& caption)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, parent);
    box.exec();
}

bool AskMessageBox(QWidget* parent, const std::string& text, const std::string& caption, const std::string& accept,
                   const std::string& reject)
{
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::NoButton, parent);
    QPushButton* goOn = box.addButton(QString::fromStdString(accept), QMessageBox::AcceptRole);
    QPushButton* stop = box.addButton(QString::fromStdString(reject), QMessageBox::RejectRole);
    box.setDefaultButton(stop);
    box.setEscapeButton(stop);
    runModal<QMessageBox>(box, installedQuestionHook());
    return box.clickedButton() == goOn;
}

}  // namespace korvelin::ui
