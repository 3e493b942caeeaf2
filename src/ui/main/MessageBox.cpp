// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/MessageBox.h"

#include <QMessageBox>
#include <QPushButton>

namespace korvelin::ui {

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
    box.exec();
    return box.clickedButton() == goOn;
}

}  // namespace korvelin::ui
