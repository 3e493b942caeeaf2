#include "ui/html/HtmlPane.h"

namespace korvelin::ui {

HtmlPane::HtmlPane(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

QVariant HtmlPane::loadResource(int /*type*/, const QUrl& /*name*/)
{
    return {};
}

}  // namespace korvelin::ui
