#include "ui/html/WriteHtml.h"

#include "platform/system/CodePageConverter.h"
#include "ui/html/HtmlPane.h"

namespace korvelin::ui {

void WriteHtml(const std::string& html, HtmlPane* browser)
{
    browser->setHtml(QString::fromStdString(platform::ansiToUtf8(html)));
}

}  // namespace korvelin::ui
