#pragma once

// One page of a TExPageControl.

#include <QWidget>

namespace korvelin::ui {

class TExTabSheet : public QWidget {
    Q_OBJECT

public:
    explicit TExTabSheet(QWidget* parent = nullptr);
};

}  // namespace korvelin::ui
