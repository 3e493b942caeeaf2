// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Modal message boxes: a text with a caption and an OK button, or a question with two buttons.

#include <functional>
#include <string>

class QMessageBox;
class QWidget;

namespace korvelin::ui {

void ShowMessageBox(QWidget* parent, const std::string& text, const std::string& caption);

// Stands in for the question box's modal loop (tests answer it this way); an empty hook restores it.
using MessageBoxHook = std::function<void(QMessageBox&)>;
void setQuestionBoxHook(MessageBoxHook hook);

// Asks `text` with the buttons `accept` and `reject` (the default, and Esc); true when `accept` is pressed.
bool AskMessageBox(QWidget* parent, const std::string& text, const std::string& caption, const std::string& accept,
                   const std::string& reject);

}  // namespace korvelin::ui
