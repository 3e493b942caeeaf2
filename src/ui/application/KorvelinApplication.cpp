// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/application/KorvelinApplication.h"

#include "core/status/ErrorReportText.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <exception>

namespace korvelin::ui {

namespace {

// The program's name as its window gives it, whatever the executable is called.
QString windowCaption()
{
    return QStringLiteral("Корвелин");
}

void showErrorBox(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
}

}  // namespace

KorvelinApplication::KorvelinApplication(int& argc, char** argv) : QApplication(argc, argv), errorBox_(showErrorBox)
{
    setWindowIcon(QIcon(QStringLiteral(":/korvelin/korvelin.png")));
    // The window speaks Russian; Qt's own texts (file dialog, standard buttons) do so too.
    auto* translator = new QTranslator(this);
    if (translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
}

QString KorvelinApplication::errorCaption() const
{
    return windowCaption();
}

void KorvelinApplication::showError(const std::exception& error)
{
    errorBox_(errorCaption(), QString::fromStdString(core::ErrorReportText(error.what())));
}

bool KorvelinApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        showError(error);
    }
    return false;
}

void KorvelinApplication::reportError(const std::exception& error)
{
    if (auto* application = qobject_cast<KorvelinApplication*>(QCoreApplication::instance())) {
        application->showError(error);
        return;
    }
    showErrorBox(windowCaption(), QString::fromStdString(core::ErrorReportText(error.what())));
}

void KorvelinApplication::runHandler(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        reportError(error);
    }
}

}  // namespace korvelin::ui
