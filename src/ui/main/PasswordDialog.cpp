#include "ui/main/PasswordDialog.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QThread>
#include <QWidget>

namespace korvelin::ui {

namespace {

PasswordDialog::Hook& installedHook()
{
    static PasswordDialog::Hook hook;
    return hook;
}

}  // namespace

void PasswordDialog::setHook(Hook hook)
{
    installedHook() = std::move(hook);
}

std::optional<platform::SecretText> PasswordDialog::askPassword(std::string_view keyDescription)
{
    // A job on a thread of its own asks through the window's thread and waits for the answer.
    if (parent_ != nullptr && QThread::currentThread() != parent_->thread()) {
        std::optional<platform::SecretText> password;
        QMetaObject::invokeMethod(
            parent_, [&] { password = askPassword(keyDescription); }, Qt::BlockingQueuedConnection);
        return password;
    }
    const QString description = QString::fromUtf8(keyDescription.data(), static_cast<qsizetype>(keyDescription.size()));
    std::optional<QString> answer;
    if (installedHook()) {
        answer = installedHook()(description);
    } else {
        bool accepted = false;
        QString typed = QInputDialog::getText(parent_, QStringLiteral("Пароль ключа"),
                                              QStringLiteral("Пароль закрытого ключа\n%1:").arg(description),
                                              QLineEdit::Password, QString(), &accepted);
        if (accepted)
            answer = std::move(typed);
    }
    if (!answer)
        return std::nullopt;
    QByteArray utf8 = answer->toUtf8();
    platform::SecretText password(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    utf8.fill('\0');
    answer->fill(QChar(u'\0'));
    return password;
}

}  // namespace korvelin::ui
