#include "ui/main/OpenFileDialog.h"

#include <QFileDialog>

namespace korvelin::ui {

namespace {

std::optional<QString> askForFile(QWidget* parent, const QString& lastFile)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!lastFile.isEmpty())
        dialog.selectFile(lastFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

}  // namespace

OpenFileDialog::OpenFileDialog() : prompt_(askForFile) {}

bool OpenFileDialog::execute(QWidget* parent)
{
    auto chosen = prompt_(parent, fileName_);
    if (!chosen)
        return false;
    fileName_ = *chosen;
    return true;
}

}  // namespace korvelin::ui
