// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cms/ObjectIdentifiers.h"

#include "platform/openssl/OpenSslPointers.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <memory>

namespace korvelin::platform::cms {

std::string dottedOid(const ASN1_OBJECT* object)
{
    char text[128];
    const int length = object != nullptr ? OBJ_obj2txt(text, sizeof text, object, 1) : 0;
    return length > 0 && static_cast<std::size_t>(length) < sizeof text ? std::string(text) : std::string();
}

std::string dottedOid(std::span<const std::uint8_t> element)
{
    const unsigned char* cursor = element.data();
    std::unique_ptr<ASN1_OBJECT, OpenSslFree<ASN1_OBJECT_free>> object(
        d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(element.size())));
    ERR_clear_error();
    return dottedOid(object.get());
}

}  // namespace korvelin::platform::cms
