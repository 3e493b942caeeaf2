// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/forms/PickerKeys.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace korvelin::ui {

namespace {

bool opensPicker(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    return (key.key() == Qt::Key_F4 && modifiers == Qt::NoModifier)
        || (key.key() == Qt::Key_Down && modifiers == Qt::AltModifier);
}

}  // namespace

PickerKeys::PickerKeys(QAbstractButton* picker) : QObject(picker), picker_(picker) {}

void PickerKeys::attach(QWidget* field, QAbstractButton* picker)
{
    field->installEventFilter(new PickerKeys(picker));
}

bool PickerKeys::eventFilter(QObject* watched, QEvent* event)
{
    // The shortcut check comes first: claiming the key there keeps a window's shortcut from taking it.
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!opensPicker(*key))
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        key->accept();
        return true;
    }
    // click() does nothing while the picker is disabled, as during a job.
    picker_->click();
    return true;
}

}  // namespace korvelin::ui
