// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The certificate of a received message's signer as the user's stores name it: the one certificate
// with the signer's issuer and serial number (or key identifier), never a guess among several,
// and the outcome of verifying each signer with it.

#include "core/stores/StoreLookup.h"
#include "platform/PlatformServices.h"

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvelin::core {

// How a message names a signer, as text.
struct SignerName {
    std::string issuer;  // the issuer name text in full; empty for a signer named by key identifier
    std::string serial;  // as SerialText writes it
    std::string keyId;   // upper-case hexadecimal, for a signer named by key identifier
};

// How `signer` names its certificate, as text.
SignerName SignerNameOf(const platform::SignerInfo& signer);

// How a message names a certificate (a signer's or a recipient's) by issuer and serial number, or by
// key identifier when `issuer` is empty, as text.
SignerName CertificateNameOf(const platform::Bytes& issuer, const platform::IntegerBlob& serial,
                             const platform::Bytes& keyId);

// Whether `certificate` is the one `signer` names: by issuer and serial number, or by subject key
// identifier.
bool SignerNamesCertificate(const platform::SignerInfo& signer, X509* certificate);

// The certificate that `message` carries for `signer` (by issuer and serial number, or by subject
// key identifier), as a context of no store; empty when it carries none or its certificates
// cannot be read.
std::unique_ptr<platform::CertificateContext> CarriedSignerCertificate(const platform::PlatformServices& services,
                                                                       platform::Message& message,
                                                                       const platform::SignerInfo& signer);

// What looking a signer up in the stores found.
struct SignerLookup {
    SignerName name;
    platform::CertificateHandle certificate;  // the certificate taken; empty when none or several
    // Where several certificates matched: each of them, copies of one counted once, in store order.
    std::vector<MatchedCertificate> matches;
    // Why none was taken when none matched: error::notFound, or the failure of the search.
    platform::ErrorCode error = platform::error::success;

    bool ambiguous() const { return !certificate && matches.size() > 1; }
};

// The certificate of `collection` that names the signer at `index` of `message`. Several
// certificates that the signer's name matches are refused (an issuer never gives one serial
// number twice: one of them is forged or a mistake), except where exactly one of them equals,
// byte for byte, a certificate that the message carries.
SignerLookup LookUpSigner(const platform::PlatformServices& services, platform::CertificateStore& collection,
                          platform::Message& message, const platform::SignerInfo& signer);

// The status text of a signer that several certificates of the stores match, as signing's: the
// issuer and serial number (or the key identifier) the message names.
std::string AmbiguousSignerText(const SignerName& name);

// What became of a signer after the first.
enum class SignerOutcome {
    verified,      // its certificate was found and its signature verifies with it
    notVerified,   // its certificate was found and its signature does not verify
    notFound,      // no certificate of the stores names it
    ambiguous,     // several do
};

struct OtherSigner {
    std::uint32_t index = 0;  // its position among the message's signers, from 0
    SignerOutcome outcome = SignerOutcome::notFound;
    SignerName name;
    std::string subject;                      // the display name of its certificate, when found
    platform::CertificateHandle certificate;  // verified, notVerified
    std::vector<MatchedCertificate> matches;  // ambiguous
};

// Looks up and verifies every signer of `message` after the first, in order.
std::vector<OtherSigner> CheckOtherSigners(const platform::PlatformServices& services,
                                           platform::CertificateStore& collection, platform::Message& message,
                                           std::uint32_t signerCount);

// The status text the window adds after a successful check where another signer's signature did
// not verify; empty when every one that was found verifies.
std::string OtherSignersNotVerifiedText(const std::vector<OtherSigner>& others);

}  // namespace korvelin::core
