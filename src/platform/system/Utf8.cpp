#include "platform/system/Utf8.h"

namespace korvelin::platform::utf8 {

namespace {
bool isContinuationByte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}
}  // namespace

std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (char byte : text) {
        if (!isContinuationByte(byte))
            ++count;
    }
    return count;
}

std::string_view leadingCharacters(std::string_view text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isContinuationByte(text[i]))
            continue;
        if (seen == count)
            return text.substr(0, i);
        ++seen;
    }
    return text;
}

}  // namespace korvelin::platform::utf8
