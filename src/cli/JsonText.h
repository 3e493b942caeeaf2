// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// JSON as korvelin-cli writes it: strings escaped as the format wants them, objects of one line.

#include <optional>
#include <string>
#include <string_view>

namespace korvelin::cli {

// `text` as a JSON string, quotes included: quotation marks, backslashes, control characters and
// the line and paragraph separators escaped; a byte that starts no well-formed UTF-8 character
// becomes U+FFFD, so the result is always valid UTF-8.
std::string jsonString(std::string_view text);

// Whether `text` is well-formed UTF-8 throughout, which jsonString then gives unchanged.
bool isWellFormedUtf8(std::string_view text);

// An object built member by member, in the order they are added.
class JsonObject {
public:
    JsonObject& add(std::string_view key, std::string_view value);
    JsonObject& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
    JsonObject& add(std::string_view key, const std::string& value) { return add(key, std::string_view(value)); }
    JsonObject& add(std::string_view key, const std::optional<std::string>& value);  // null when empty
    JsonObject& add(std::string_view key, int value);
    JsonObject& add(std::string_view key, bool value);
    // A file name (null when empty) as text; one that is no well-formed UTF-8 has a second member,
    // the key followed by "Hex", with its bytes in lower-case hexadecimal, which names the file
    // exactly where the text (with U+FFFD in place of the stray bytes) cannot.
    JsonObject& addFileName(std::string_view key, const std::optional<std::string>& name);
    // A member whose value is JSON already (an object, an array).
    JsonObject& addJson(std::string_view key, std::string_view json);

    std::string text() const { return "{" + members_ + "}"; }

private:
    void key(std::string_view name);
    std::string members_;
};

}  // namespace korvelin::cli
