#pragma once

// Replaces the page shown in the browser pane.

#include <QString>

namespace korvelin::ui {

class HtmlPane;

// Shows `html` in `browser`; an empty text leaves an empty page.
void WriteHtml(const QString& html, HtmlPane* browser);

}  // namespace korvelin::ui
