// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The status line's text panel: a text too long for it ends in "…", and the whole of it is the
// panel's tooltip.

#include <QLabel>
#include <QString>

namespace korvelin::ui {

class StatusPanel : public QLabel {
    Q_OBJECT

public:
    explicit StatusPanel(QWidget* parent = nullptr);

    void setStatus(const QString& text);
    // The whole text, as it was set; text() is the part shown.
    QString status() const { return status_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showFitting();

    QString status_;
};

}  // namespace korvelin::ui
