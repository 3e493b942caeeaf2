// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The command line's own texts in the language of the user's locale: Russian, or English otherwise.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace korvelin::cli {

// Sets the locale from the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) and opens the
// program's catalogues; called once, before anything is printed.
void chooseLanguage();

// Reads the catalogues from `folder` (<folder>/ru/LC_MESSAGES/korvelin-cli.mo) from now on.
void useCatalogues(const std::string& folder);

// `english`, a text of the command line's own, in the run's language. The literal is what the
// catalogues are made from, so it is passed as it stands, never built at run time.
const char* tr(const char* english);

// `english` as it stands, marked for the catalogues: a text kept in a constant and passed to tr()
// where it is printed.
constexpr const char* trLater(const char* english)
{
    return english;
}

// `pattern` with %1 … %9 replaced by `arguments` in the order of their numbers, so that a
// translation may place them where its language wants them. "%%" is a lone "%".
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> arguments);
// The same, with the values in an array.
std::string fillFrom(std::string_view pattern, std::span<const std::string_view> arguments);

}  // namespace korvelin::cli
