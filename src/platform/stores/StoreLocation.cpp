// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/stores/StoreLocation.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace korvelin::platform {

namespace {

std::filesystem::path homeDirectory()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return {};
}

}  // namespace

std::filesystem::path userStoresRoot()
{
    std::filesystem::path dataHome;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0')
        dataHome = xdg;
    if (!dataHome.is_absolute())
        dataHome = homeDirectory() / ".local" / "share";
    return dataHome / "korvelin" / "stores";
}

std::optional<std::filesystem::path> storeDirectory(const std::filesystem::path& root, std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos
        || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    return root / std::string(name);
}

}  // namespace korvelin::platform
