#include "ui/commvcl/ExPageControl.h"

namespace korvelin::ui {

TExPageControl::TExPageControl(QWidget* parent) : QTabWidget(parent)
{
    connect(this, &QTabWidget::currentChanged, this, &TExPageControl::onCurrentChanged);
}

void TExPageControl::onCurrentChanged(int index)
{
    if (reverting_)
        return;
    const int previous = shownIndex_;
    if (previous >= 0 && previous != index) {
        bool allowChange = true;
        emit changing(allowChange);
        if (!allowChange) {
            reverting_ = true;
            setCurrentIndex(previous);
            reverting_ = false;
            return;
        }
    }
    shownIndex_ = index;
    if (previous >= 0 && previous != index)
        emit changed();
}

}  // namespace korvelin::ui
