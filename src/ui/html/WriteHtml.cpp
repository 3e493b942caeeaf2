#include "ui/html/WriteHtml.h"

#include "ui/html/HtmlPane.h"

namespace korvelin::ui {

void WriteHtml(const QString& html, HtmlPane* browser)
{
    browser->setHtml(html);
}

}  // namespace korvelin::ui
