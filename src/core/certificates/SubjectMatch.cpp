// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/certificates/SubjectMatch.h"

#include "platform/certificates/CertificateNames.h"
#include "platform/system/Utf8.h"

#include <algorithm>

namespace korvelin::core {

namespace {

// Decides whether typed text names a certificate. The typed text and the certificate's own names
// are decoded from UTF-8 and go through one case mapping, so that later comparisons are plain
// equality of code points. NamesCertificate first seeks the typed words among the words of a
// common name and turns to the e-mail addresses only when no common name has them all.
char32_t lowerCase(char32_t c)
{
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    // These capitals lie 0x50 below their small letters, not 0x20: Ё U+0401 becomes ё U+0451.
    if (c >= 0x400 && c <= 0x40F)  // Ѐ … Џ
        return c + 0x50;
    // Here a capital is even and its small letter follows it. The gap 0x482 to 0x489 holds a sign
    // and combining marks, which have no case.
    const bool evenCapital = (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F);
    if (evenCapital && c % 2 == 0)
        return c + 1;
    // Parity turns round in this run, since 0x4C0 takes an even place without a neighbour: U+04C1
    // becomes U+04C2.
    if (c >= 0x4C1 && c <= 0x4CE && c % 2 == 1)
        return c + 1;
    if (c == 0x4C0)  // Ӏ
        return 0x4CF;
    return c;
}

// Letters and digits of the scripts a name is written in; blanks, punctuation and symbols part words.
bool inWord(char32_t c)
{
    if (c < 0x80)
        return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
    if (c < 0xC0 || c == 0xD7 || c == 0xF7)
        return false;
    // General punctuation, super- and subscripts, currency, letterlike symbols and arrows onwards to
    // the CJK symbols; the ideographic space and punctuation; the replacement character.
    return !(c >= 0x2000 && c <= 0x2BFF) && !(c >= 0x3000 && c <= 0x303F) && c != 0xFFFD;
}

std::u32string folded(std::string_view text)
{
    std::u32string result = platform::utf8::codePoints(text);
    std::transform(result.begin(), result.end(), result.begin(), lowerCase);
    return result;
}

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    // Without this return a blank text would pass npos to substr, which throws.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool namesAddress(const std::u32string& name, std::string_view address)
{
    const std::u32string whole = folded(trimmed(address));
    const auto at = whole.rfind(U'@');
    // The last "@" counts: "a@b@c" is named by "a@b", not by "a". An address without "@" matches
    // only whole.
    return name == whole || (at != std::u32string::npos && name == whole.substr(0, at));
}

}  // namespace

std::vector<std::u32string> FoldedWords(std::string_view text)
{
    std::vector<std::u32string> words;
    std::u32string word;
    for (const char32_t c : folded(text)) {
        if (inWord(c)) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is emptied before the next word
            // is gathered.
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

bool NamesCertificate(std::string_view name, const platform::CertificateContext& certificate)
{
    const std::vector<std::u32string> words = FoldedWords(name);
    // std::all_of is true for an empty range, so without this a name of punctuation alone would
    // match any certificate that has a common name.
    if (words.empty())
        return false;
    for (const std::string& commonName : platform::nameValues(X509_get_subject_name(certificate.x509()), NID_commonName)) {
        const std::vector<std::u32string> commonWords = FoldedWords(commonName);
        // All the words must occur in the same common name; their order and repeats do not matter.
        const bool each = std::all_of(words.begin(), words.end(), [&](const std::u32string& word) {
            return std::find(commonWords.begin(), commonWords.end(), word) != commonWords.end();
        });
        if (each)
            return true;
    }
    const std::u32string wanted = folded(trimmed(name));
    const std::vector<std::string> addresses = platform::emailAddresses(certificate.x509());
    return std::any_of(addresses.begin(), addresses.end(),
                       [&](const std::string& address) { return namesAddress(wanted, address); });
}

}  // namespace korvelin::core
