// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether a name that a person types names a certificate: by the words of its subject's common
// name, or by its e-mail address.

#include "platform/certificates/CertificateContext.h"

#include <string>
#include <string_view>
#include <vector>

namespace korvelin::core {

// The words of `text` (UTF-8): runs of letters and digits, each in lower case (Latin, with the
// letters of Latin-1, and Cyrillic), so that words compare without their case.
std::vector<std::u32string> FoldedWords(std::string_view text);

// Whether `name` names the certificate: each of its words is a word of the subject's common name
// ("ivanov" and "IVANOV иван" both name "Иван Ivanov", "Ivan" does not name "Ivanova"), or, without
// its case and surrounding blanks, it is one of the certificate's e-mail addresses whole or before
// its last "@". A name without words names nothing.
bool NamesCertificate(std::string_view name, const platform::CertificateContext& certificate);

}  // namespace korvelin::core
