// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The dialog that asks for the password of a protected private key: it names the certificate by its
// display name and serial number, and says so when the password given before was wrong.

#include <QDialog>

#include <functional>
#include <memory>
#include <utility>

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvelin::ui {

class PasswordDialog : public QDialog {
    Q_OBJECT

public:
    // Stands in for the dialog's modal loop (tests answer it this way); an empty hook restores it.
    using ExecHook = std::function<void(PasswordDialog&)>;

    PasswordDialog(const QString& displayName, const QString& serial, bool afterWrongPassword, QWidget* parent);
    // For a key container, named by its file before its certificates are known.
    static std::unique_ptr<PasswordDialog> forContainer(const QString& file, bool afterWrongPassword,
                                                        QWidget* parent);

    // After a wrong password: how many tries are left, this one included.
    void setTriesLeft(int triesLeft);

    static void setExecHook(ExecHook hook);
    // Runs the dialog modally; Accepted when the user gave a password.
    int execute();

    QLabel* wrongPasswordLabel = nullptr;
    QLabel* promptLabel = nullptr;
    QLabel* nameLabel = nullptr;
    QLabel* serialLabel = nullptr;  // none for a key container
    QLineEdit* passwordEdit = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

private:
    using Rows = QList<std::pair<QString, QLabel*>>;
    PasswordDialog(const QString& prompt, const Rows& rows, bool afterWrongPassword, QWidget* parent);
    // A fixed width; the height takes the wrapped texts, however long the name.
    void fitHeight();
};

}  // namespace korvelin::ui
