#pragma once

// The page control that holds a window's pages, with a notice before and after each page change.

#include <QTabWidget>

namespace korvelin::ui {

class TExPageControl : public QTabWidget {
    Q_OBJECT

public:
    explicit TExPageControl(QWidget* parent = nullptr);

signals:
    // Emitted when the active page is about to change; a handler may clear `allowChange`.
    void changing(bool& allowChange);
    // Emitted after the active page changed.
    void changed();

private:
    void onCurrentChanged(int index);

    int shownIndex_ = -1;
    bool reverting_ = false;
};

}  // namespace korvelin::ui
