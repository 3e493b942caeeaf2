// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/status/FileStatusTexts.h"

#include "platform/fs/FileSystem.h"
#include "platform/system/SystemMessage.h"
#include "platform/system/Utf8.h"

namespace korvelin::core {

namespace {

// The system's description of `code` as one sentence, without the line break it ends in; empty
// when there is none, or when the code is the one that stands for a reason with no code of its own.
std::string reasonSentence(platform::ErrorCode code)
{
    if (code == platform::error::success || code == platform::error::invalidParameter)
        return {};
    const platform::SystemMessage message = platform::formatSystemMessage(code);
    if (message.length <= 2)
        return {};
    return std::string(platform::utf8::leadingCharacters(message.text, message.length - 2));
}

}  // namespace

std::string QuotedNameText(std::string_view prefix, std::string_view name)
{
    std::string text(prefix);
    text += name;
    text += "\".";
    return text;
}

std::string InputOpenFailedText(std::string_view name, platform::ErrorCode reason)
{
    std::string text = QuotedNameText(openFailedText, name);
    if (reason == platform::error::notAFile)
        text += " Это устройство, а не файл.";
    else if (reason == platform::error::pipeNotConnected)
        text += " В этот канал никто не пишет.";
    else if (reason == platform::error::cannotMake) {
        const platform::TemporaryCopyFailure failure = platform::lastTemporaryCopyFailure();
        const std::string why = reasonSentence(failure.reason);
        text += " Не удалось скопировать его во временную папку \"" + failure.folder + "\"";
        text += why.empty() ? std::string(".") : " (" + why.substr(0, why.size() - 1) + ").";
    }
    return text;
}

std::string OpenFailedText(std::string_view name, platform::ErrorCode reason)
{
    return WriteFailedText(openFailedText, name, reason);
}

std::string WriteFailedText(std::string_view prefix, std::string_view name, platform::ErrorCode reason)
{
    std::string text = QuotedNameText(prefix, name);
    const std::string why = reasonSentence(reason);
    if (!why.empty())
        text += " " + why;
    return text;
}

}  // namespace korvelin::core
