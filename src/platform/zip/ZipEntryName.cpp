#include "platform/zip/ZipEntryName.h"

#include <algorithm>

namespace korvelin::platform {

ZipEntryName splitEntryName(std::string_view storedName)
{
    std::string name(storedName);
    std::replace(name.begin(), name.end(), '/', '\\');
    const auto separator = name.find_last_of("\\:");
    if (separator == std::string::npos)
        return {{}, name};
    return {name.substr(0, separator), name.substr(separator + 1)};
}

std::string foldLatinLetters(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

}  // namespace korvelin::platform
