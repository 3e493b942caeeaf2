// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// F4 or Alt+Down in a field presses the field's picker button, as they open a combo box's list.

#include <QObject>

class QAbstractButton;
class QWidget;

namespace korvelin::ui {

class PickerKeys : public QObject {
    Q_OBJECT

public:
    // Watches `field` for as long as `picker` lives; a disabled picker stays shut.
    static void attach(QWidget* field, QAbstractButton* picker);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PickerKeys(QAbstractButton* picker);

    QAbstractButton* picker_;
};

}  // namespace korvelin::ui
