#pragma once

// The standard open-file dialog that the window's file pickers share; it offers the last chosen
// file again at its next opening.

#include <QString>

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

    void setPrompt(Prompt prompt) { prompt_ = std::move(prompt); }

private:
    Prompt prompt_;
    QString fileName_;
};

}  // namespace korvelin::ui
