#pragma once

// The parts of an entry's stored name, and the case folding that name comparisons use.

#include <string>
#include <string_view>

namespace korvelin::platform {

struct ZipEntryName {
    std::string folder;    // the part before the last separator, "\" between folders
    std::string fileName;  // the part after the last "\" or ":"; empty for a folder entry
};

// Splits a stored name (UTF-8) whose folders are separated by "/" (or "\").
ZipEntryName splitEntryName(std::string_view storedName);

// `text` with the Latin letters A to Z turned into a to z and every other character kept.
std::string foldLatinLetters(std::string_view text);

}  // namespace korvelin::platform
