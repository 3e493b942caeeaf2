// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/OpenFileDialog.h"

#include <QFileDialog>

#include <algorithm>

namespace korvelin::ui {

namespace {

constexpr int dialogWidth = 760;
constexpr int dialogHeight = 460;

std::optional<QString> askForFile(QWidget* parent, const QString& lastFile, const QStringList& nameFilters)
{
    QFileDialog dialog(parent);
    if (!nameFilters.isEmpty())
        dialog.setNameFilters(nameFilters);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!lastFile.isEmpty())
        dialog.selectFile(lastFile);
    // Wide enough for the name, size, type and date columns side by side.
    dialog.resize(std::max(dialog.width(), dialogWidth), std::max(dialog.height(), dialogHeight));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

}  // namespace

OpenFileDialog::OpenFileDialog() = default;

bool OpenFileDialog::execute(QWidget* parent)
{
    auto chosen = prompt_ ? prompt_(parent, fileName_) : askForFile(parent, fileName_, nameFilters_);
    if (!chosen)
        return false;
    fileName_ = *chosen;
    return true;
}

}  // namespace korvelin::ui
