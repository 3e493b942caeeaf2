// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/JsonText.h"

#include "platform/system/Utf8.h"

#include <cstdio>

namespace korvelin::cli {

namespace {

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

bool isWellFormedUtf8(std::string_view text)
{
    std::string again;
    for (const char32_t c : platform::utf8::codePoints(text))
        appendUtf8(again, c);
    return again == text;
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char32_t c : platform::utf8::codePoints(text)) {
        switch (c) {
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                appendUtf8(out, c);
            }
        }
    }
    return out + "\"";
}

void JsonObject::key(std::string_view name)
{
    if (!members_.empty())
        members_ += ",";
    members_ += jsonString(name) + ":";
}

JsonObject& JsonObject::add(std::string_view name, std::string_view value)
{
    key(name);
    members_ += jsonString(value);
    return *this;
}

JsonObject& JsonObject::add(std::string_view name, const std::optional<std::string>& value)
{
    key(name);
    members_ += value && !value->empty() ? jsonString(*value) : "null";
    return *this;
}

JsonObject& JsonObject::add(std::string_view name, int value)
{
    key(name);
    members_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::add(std::string_view name, bool value)
{
    key(name);
    members_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::addJson(std::string_view name, std::string_view json)
{
    key(name);
    members_ += json;
    return *this;
}

JsonObject& JsonObject::addFileName(std::string_view key, const std::optional<std::string>& name)
{
    add(key, name);
    if (name && !isWellFormedUtf8(*name)) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string hex;
        for (const char byte : *name) {
            hex += digits[static_cast<unsigned char>(byte) >> 4];
            hex += digits[static_cast<unsigned char>(byte) & 0x0F];
        }
        add(std::string(key) + "Hex", hex);
    }
    return *this;
}

}  // namespace korvelin::cli
