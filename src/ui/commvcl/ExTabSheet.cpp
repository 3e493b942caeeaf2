#include "ui/commvcl/ExTabSheet.h"

namespace korvelin::ui {

TExTabSheet::TExTabSheet(QWidget* parent) : QWidget(parent) {}

}  // namespace korvelin::ui
