// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/WindowPasswordPrompt.h"

#include "core/certificates/CertificateList.h"
#include "ui/dialogs/PasswordDialog.h"

#include <QLineEdit>
#include <QThread>
#include <QWidget>

namespace korvelin::ui {

std::optional<platform::SecretText> WindowPasswordPrompt::askPassword(const platform::KeyOwner& owner, int attempt)
{
    // A job on a thread of its own asks through the window's thread and waits for the answer.
    if (window_ != nullptr && QThread::currentThread() != window_->thread()) {
        std::optional<platform::SecretText> password;
        QMetaObject::invokeMethod(
            window_, [&] { password = askPassword(owner, attempt); }, Qt::BlockingQueuedConnection);
        return password;
    }
    // The certificate is named as the certificate list names it; a key container by its file.
    const std::unique_ptr<PasswordDialog> dialog
        = owner.container.empty()
              ? std::make_unique<PasswordDialog>(QString::fromStdString(core::DisplayName(owner.subject)),
                                                 QString::fromStdString(core::SerialText(owner.serial)),
                                                 attempt > 1, window_)
              : PasswordDialog::forContainer(QString::fromStdString(owner.container), attempt > 1, window_);
    if (attempt > 1)
        dialog->setTriesLeft(attempts() - attempt + 1);
    const bool given = dialog->execute() == QDialog::Accepted;
    QString typed = dialog->passwordEdit->text();
    dialog->passwordEdit->clear();
    if (!given)
        return std::nullopt;
    QByteArray utf8 = typed.toUtf8();
    platform::SecretText password(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    utf8.fill('\0');
    typed.fill(QChar(u'\0'));
    return password;
}

}  // namespace korvelin::ui
