// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Translation.h"

#include <libintl.h>

#include <clocale>
#include <vector>

namespace korvelin::cli {

namespace {

constexpr const char* textDomain = "korvelin-cli";

}  // namespace

void chooseLanguage()
{
    // Only the language and the character set follow the locale: numbers and times stay as
    // scripts read them.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    bindtextdomain(textDomain, KORVELIN_LOCALE_DIR);
    bind_textdomain_codeset(textDomain, "UTF-8");
}

const char* tr(const char* english)
{
    return dgettext(textDomain, english);
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> arguments)
{
    const std::vector<std::string_view> values(arguments);
    std::string text;
    text.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%' || i + 1 == pattern.size()) {
            text += c;
            continue;
        }
        const char next = pattern[i + 1];
        if (next == '%') {
            text += '%';
            ++i;
        } else if (next >= '1' && next <= '9' && static_cast<std::size_t>(next - '1') < values.size()) {
            text += values[static_cast<std::size_t>(next - '1')];
            ++i;
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace korvelin::cli
