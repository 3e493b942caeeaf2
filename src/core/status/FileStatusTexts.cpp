#include "core/status/FileStatusTexts.h"

namespace korvelin::core {

std::string QuotedNameText(std::string_view prefix, std::string_view name)
{
    std::string text(prefix);
    text += name;
    text += "\".";
    return text;
}

}  // namespace korvelin::core
