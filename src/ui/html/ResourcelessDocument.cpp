#include "ui/html/ResourcelessDocument.h"

namespace korvelin::ui {

QVariant ResourcelessDocument::loadResource(int /*type*/, const QUrl& /*name*/)
{
    return {};
}

}  // namespace korvelin::ui
