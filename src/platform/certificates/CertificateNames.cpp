// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/certificates/CertificateNames.h"

#include "platform/openssl/OpenSslPointers.h"
#include "platform/system/Utf8.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string_view>

namespace korvelin::platform {

namespace {

// Renders X.509 names as text and collects single values from them. For the whole name, each
// attribute's object identifier becomes a key, its value becomes UTF-8 or hexadecimal, and the
// result is quoted where its characters would blur the separators. The buffer form cuts that same
// text to a given size. The value and e-mail lookups share the UTF-8 conversion but leave out what
// does not convert, and they return values unquoted.
struct ShortKey {
    std::string_view oid;
    std::string_view key;
};

constexpr ShortKey shortKeys[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.4", "SN"},
    {"2.5.4.5", "SERIALNUMBER"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "S"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "T"},
    {"2.5.4.42", "G"},
    {"2.5.4.43", "I"},
    {"1.2.840.113549.1.9.1", "E"},
    {"0.9.2342.19200300.100.1.25", "DC"},
};

std::string dottedOid(const ASN1_OBJECT* object)
{
    char text[256];
    // The last argument asks for digits instead of OpenSSL's own names. The result is the full
    // length without the null, even when the buffer was too small.
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    if (length <= 0)
        return {};
    // 255 characters still fit with their null; from 256 on the text was cut and is written again
    // into a string of the right size.
    if (static_cast<std::size_t>(length) < sizeof text)
        return std::string(text, static_cast<std::size_t>(length));
    // One byte more than the text, because OBJ_obj2txt also writes a null; the resize below drops
    // it.
    std::string longer(static_cast<std::size_t>(length) + 1, '\0');
    OBJ_obj2txt(longer.data(), length + 1, object, 1);
    longer.resize(static_cast<std::size_t>(length));
    return longer;
}

std::string keyOf(const ASN1_OBJECT* object, NameForm form)
{
    std::string oid = dottedOid(object);
    if (form == NameForm::oid)
        return oid;
    for (const ShortKey& entry : shortKeys) {
        if (entry.oid == oid)
            return std::string(entry.key);
    }
    return "OID." + oid;
}

std::string hexOf(const ASN1_STRING* value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "#";
    const unsigned char* bytes = ASN1_STRING_get0_data(value);
    for (int i = 0; i < ASN1_STRING_length(value); ++i) {
        // High half of the byte first: the content bytes 0x04 0xAF become "#04AF". The ASN.1 tag
        // and length are not part of it.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::optional<std::string> characterText(const ASN1_STRING* value)
{
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    // A negative length means that the value is no character string or does not convert; no buffer
    // was handed over then. Otherwise the buffer is ours and is freed after the copy.
    if (length < 0)
        return std::nullopt;
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

// The value as UTF-8; values that are not character strings as "#" and their bytes in hexadecimal.
std::string valueText(const ASN1_STRING* value)
{
    return characterText(value).value_or(hexOf(value));
}

void freeGeneralNames(GENERAL_NAMES* names)
{
    GENERAL_NAMES_free(names);
}

bool needsQuotes(std::string_view value)
{
    if (value.empty() || value.front() == ' ' || value.back() == ' ')
        return true;
    // The "#" in this set means that hexadecimal values from valueText end up in quotes too.
    return value.find_first_of(",+=\"<>#;\r\n") != std::string_view::npos;
}

std::string quotedIfNeeded(const std::string& value)
{
    if (!needsQuotes(value))
        return value;
    std::string quoted = "\"";
    for (char c : value) {
        quoted += c;
        // A "B" becomes "A ""B""": the inner quotes are doubled, then the whole is enclosed.
        if (c == '"')
            quoted += '"';
    }
    quoted += '"';
    return quoted;
}

}  // namespace

std::string nameText(const X509_NAME* name, NameForm form)
{
    std::string text;
    int previousSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int set = X509_NAME_ENTRY_set(entry);
        // The set number tells which relative name an entry belongs to. Entries C, O, OU with sets
        // 0, 1, 1 give "C=RU, O=X + OU=Y".
        if (i > 0)
            text += set == previousSet ? " + " : ", ";
        previousSet = set;
        text += keyOf(X509_NAME_ENTRY_get_object(entry), form);
        text += '=';
        text += quotedIfNeeded(valueText(X509_NAME_ENTRY_get_data(entry)));
    }
    return text;
}

std::optional<std::string> nameTextOfDer(std::span<const std::uint8_t> der, NameForm form)
{
    const unsigned char* cursor = der.data();
    const std::unique_ptr<X509_NAME, OpenSslFree<X509_NAME_free>> parsed(
        d2i_X509_NAME(nullptr, &cursor, static_cast<long>(der.size())));
    // Null means that parsing failed; a valid name without attributes gives an empty text instead.
    if (!parsed)
        return std::nullopt;
    return nameText(parsed.get(), form);
}

NameString nameToString(const X509_NAME* name, NameForm form, std::size_t bufferCharacters)
{
    // Must come before the subtraction below, which would wrap around for 0.
    if (bufferCharacters == 0)
        return {};
    const std::string whole = name != nullptr ? nameText(name, form) : std::string();
    NameString result;
    result.text = std::string(utf8::leadingCharacters(whole, bufferCharacters - 1));
    // Counts characters, not bytes, plus the null: "CN=Иван" in a buffer of 5 gives "CN=И" and 5.
    // A null name gives empty text and 1.
    result.count = static_cast<std::uint32_t>(utf8::characterCount(result.text) + 1);
    return result;
}

std::vector<std::string> nameValues(const X509_NAME* name, int nid)
{
    std::vector<std::string> values;
    // Each search starts after the index passed in, so -1 begins at the first entry; a negative
    // result ends the loop.
    for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0; i = X509_NAME_get_index_by_NID(name, nid, i)) {
        if (auto text = characterText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i))))
            values.push_back(std::move(*text));
    }
    return values;
}

std::vector<std::string> emailAddresses(X509* certificate)
{
    std::vector<std::string> addresses = nameValues(X509_get_subject_name(certificate), NID_pkcs9_emailAddress);
    // Null when the extension is absent or cannot be decoded. The stack count of null is -1, so
    // the loop below is then skipped.
    const std::unique_ptr<GENERAL_NAMES, OpenSslFree<freeGeneralNames>> alternatives(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; i < sk_GENERAL_NAME_num(alternatives.get()); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(alternatives.get(), i);
        // The entry is a union, and rfc822Name may be read only when the type says e-mail.
        if (entry->type != GEN_EMAIL)
            continue;
        if (auto text = characterText(entry->d.rfc822Name))
            addresses.push_back(std::move(*text));
    }
    ERR_clear_error();
    return addresses;
}

}  // namespace korvelin::platform
