// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Translation.h"

#include <libintl.h>

#include <clocale>
#include <filesystem>
#include <system_error>
#include <vector>

namespace korvelin::cli {

namespace {

constexpr const char* textDomain = "korvelin-cli";

// The catalogues beside the program, as installed: <prefix>/bin/korvelin-cli reads
// <prefix>/share/locale, whatever the prefix. The build tree keeps the same layout (its catalogues
// are compiled into src/share/locale, beside src/cli), so that the program run from there reads
// its own. The path given at build time serves when the program's own path cannot be had.
std::string catalogueFolder()
{
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (!failed) {
        const std::filesystem::path beside = (program.parent_path() / ".." / "share" / "locale").lexically_normal();
        if (std::filesystem::is_directory(beside, failed))
            return beside.string();
    }
    return KORVELIN_LOCALE_DIR;
}

}  // namespace

void chooseLanguage()
{
    // Only the language and the character set follow the locale: numbers and times stay as
    // scripts read them.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    useCatalogues(catalogueFolder());
}

void useCatalogues(const std::string& folder)
{
    bindtextdomain(textDomain, folder.c_str());
    bind_textdomain_codeset(textDomain, "UTF-8");
}

const char* tr(const char* english)
{
    return dgettext(textDomain, english);
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> arguments)
{
    return fillFrom(pattern, std::span<const std::string_view>(arguments.begin(), arguments.size()));
}

std::string fillFrom(std::string_view pattern, std::span<const std::string_view> values)
{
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
