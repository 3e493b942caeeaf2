#include "ui/application/KorvelinApplication.h"

#include "core/status/ErrorReportText.h"

#include <QFileInfo>
#include <QMessageBox>

#include <exception>

namespace korvelin::ui {

namespace {

void showErrorBox(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
}

}  // namespace

KorvelinApplication::KorvelinApplication(int& argc, char** argv) : QApplication(argc, argv), errorBox_(showErrorBox)
{
}

QString KorvelinApplication::errorCaption() const
{
    return QFileInfo(applicationFilePath()).completeBaseName();
}

bool KorvelinApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        errorBox_(errorCaption(), QString::fromStdString(core::ErrorReportText(error.what())));
    }
    return false;
}

}  // namespace korvelin::ui
