// SPDX-License-Identifier: GPL-3.0-or-later
// Name strings and GetNameValue on arbitrary input. The input is tried as the DER of a
// distinguished name, converted in both forms into the 1024-character buffer; and, split at its
// first zero byte, as a key and a name text for GetNameValue. A value that is not part of its
// text, or a buffer overrun, is a crash.

#include "core/certificates/CertificateList.h"
#include "platform/certificates/CertificateNames.h"
#include "platform/crypto/StoreApi.h"
#include "platform/system/Utf8.h"

#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace korvelin;

void requireValueOf(std::string_view text, std::string_view key)
{
    const std::string value = core::GetNameValue(text, key);
    if (!value.empty() && text.find(value) == std::string_view::npos) {
        std::fprintf(stderr, "GetNameValue gave a value that is not in its text\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const unsigned char* cursor = data;
    X509_NAME* name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(size));
    if (name != nullptr) {
        for (const platform::NameForm form : {platform::NameForm::x500, platform::NameForm::oid}) {
            const platform::NameString converted = platform::nameToString(name, form, platform::nameBufferCharacters);
            if (converted.count > platform::nameBufferCharacters
                || converted.count != platform::utf8::characterCount(converted.text) + 1) {
                std::fprintf(stderr, "the name text does not fit its buffer or its count\n");
                std::abort();
            }
            for (const char* key : {"CN", "OU", "O", "1.2.643.3.141.1.1", "1.2.643.3.141.1.2"})
                requireValueOf(converted.text, key);
        }
        X509_NAME_free(name);
    }

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    if (split != std::string_view::npos)
        requireValueOf(input.substr(split + 1), input.substr(0, split));
    return 0;
}
