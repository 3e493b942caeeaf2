// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Status texts that name a file: the name between double quotes, then a full stop.

#include "platform/system/SystemError.h"

#include <string>
#include <string_view>

namespace korvelin::core {

inline constexpr std::string_view openFailedText = "Ошибка открытия \"";
inline constexpr std::string_view readFailedText = "Ошибка чтения \"";
inline constexpr std::string_view createFailedText = "Ошибка создания \"";
inline constexpr std::string_view writeToFailedText = "Ошибка записи в \"";

// "Ошибка открытия \"name\"." and the like: `prefix`, the name and "\".".
std::string QuotedNameText(std::string_view prefix, std::string_view name);

// The opening text for a file to be read, with a sentence that says why where the file system
// knew it: a device, a FIFO no one writes to, or a pipe that the temporary folder could not take
// (the folder named, with the system's reason).
std::string InputOpenFailedText(std::string_view name, platform::ErrorCode reason);

// "Ошибка открытия \"name\"." followed by the system's description of `reason` ("Не удается найти
// указанный файл.") where there is one: a file chosen for the window that is not there.
std::string OpenFailedText(std::string_view name, platform::ErrorCode reason);

// "Ошибка записи в \"name\"." and the like, followed by the system's description of `reason`
// ("Недостаточно места на диске.") where there is one.
std::string WriteFailedText(std::string_view prefix, std::string_view name, platform::ErrorCode reason);

}  // namespace korvelin::core
