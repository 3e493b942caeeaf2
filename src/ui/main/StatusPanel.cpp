// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/StatusPanel.h"

#include <QFontMetrics>

namespace korvelin::ui {

StatusPanel::StatusPanel(QWidget* parent) : QLabel(parent)
{
    // The panel's width is the status line's, whatever the text's length.
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

void StatusPanel::setStatus(const QString& text)
{
    status_ = text;
    setToolTip(text);
    showFitting();
}

void StatusPanel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    showFitting();
}

void StatusPanel::showFitting()
{
    setText(fontMetrics().elidedText(status_, Qt::ElideRight, contentsRect().width() - 2 * margin()));
}

}  // namespace korvelin::ui
