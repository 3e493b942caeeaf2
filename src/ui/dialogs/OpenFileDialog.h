// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The standard open-file dialog that the window's file pickers share; it offers the last chosen
// file again at its next opening.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace korvelin::ui {

class OpenFileDialog {
public:
    // Asks the user for an existing file, proposing `lastFile`; nothing when cancelled.
    using Prompt = std::function<std::optional<QString>(QWidget* parent, const QString& lastFile)>;

    OpenFileDialog();

    // Shows the dialog; true when a file was chosen.
    bool execute(QWidget* parent);
    QString fileName() const { return fileName_; }

    // Stands in for the dialog (tests answer it this way); an empty prompt restores it.
    void setPrompt(Prompt prompt) { prompt_ = std::move(prompt); }
    // The kinds of file the dialog offers, as "Сертификаты (*.cer *.crt)"; none: every file.
    void setNameFilters(QStringList filters) { nameFilters_ = std::move(filters); }
    QStringList nameFilters() const { return nameFilters_; }

private:
    Prompt prompt_;
    QString fileName_;
    QStringList nameFilters_;
};

}  // namespace korvelin::ui
