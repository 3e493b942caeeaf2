#pragma once

// Status texts that name a file: the name between double quotes, then a full stop.

#include <string>
#include <string_view>

namespace korvelin::core {

inline constexpr std::string_view openFailedText = "Ошибка открытия \"";
inline constexpr std::string_view readFailedText = "Ошибка чтения \"";

// "Ошибка открытия \"name\"." and the like: `prefix`, the name and "\".".
std::string QuotedNameText(std::string_view prefix, std::string_view name);

}  // namespace korvelin::core
