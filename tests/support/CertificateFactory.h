#pragma once

// The platform's certificate builder under the names the tests use; the test CA is its default CA.

#include "platform/crypto/CertificateFactory.h"

namespace korvelin::test {

using platform::CertificateDraft;
using platform::CertificateFactory;
using platform::DistinguishedName;
using platform::IssuedCertificate;
using platform::KeyKind;
using platform::NameAttribute;

}  // namespace korvelin::test
