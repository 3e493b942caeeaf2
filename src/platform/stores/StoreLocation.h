// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where the current user's certificate stores live on disk.

#include <filesystem>
#include <optional>
#include <string_view>

namespace korvelin::platform {

// $XDG_DATA_HOME/korvelin/stores, or ~/.local/share/korvelin/stores when XDG_DATA_HOME is unset,
// empty or not an absolute path.
std::filesystem::path userStoresRoot();

// The directory of the store `name` under `root`; nothing for a name that is not a single plain
// path component (empty, ".", "..", or holding "/" or a null).
std::optional<std::filesystem::path> storeDirectory(const std::filesystem::path& root, std::string_view name);

}  // namespace korvelin::platform
