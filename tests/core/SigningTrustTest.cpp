// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/trust/SigningTrust.h"
#include "core/trust/SignerTrust.h"
#include "core/trust/TrustStatusText.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "support/CertificateFactory.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvelin::core {
namespace {

using platform::CrlDraft;
using test::CertificateDraft;
using test::CertificateFactory;
using test::IssuedCertificate;
using test::KeyKind;

CertificateDraft draftOf(const std::string& name, std::vector<std::uint8_t> serial, bool authority)
{
    CertificateDraft draft;
    draft.subject = {{"CN", name}, {"O", "Корвелин тест"}};
    draft.serial = std::move(serial);
    draft.key = KeyKind::gost2012_256;
    if (authority) {
        draft.basicConstraints = "critical,CA:TRUE";
        draft.keyUsage = "critical,keyCertSign,cRLSign";
    } else {
        draft.keyUsage = "critical,digitalSignature,keyEncipherment";
    }
    return draft;
}

// A root in Root, an intermediate in CA, and the two certificates of a signing it issued: the
// signer's in My, the recipient's in AddressBook. Each case changes what it needs before `store`.
struct SigningPki {
    IssuedCertificate root = CertificateFactory::selfSigned(draftOf("Корневой УЦ", {0x10}, true));
    IssuedCertificate intermediate = CertificateFactory::issueBy(draftOf("Промежуточный УЦ", {0x20}, true), root);
    CertificateDraft signerDraft = draftOf("Подписант", {0x30}, false);
    CertificateDraft recipientDraft = draftOf("Получатель", {0x40}, false);
    std::vector<std::uint8_t> rootCrl = CertificateFactory::issueCrl({}, root);
    CrlDraft intermediateCrl;
    bool rootTrusted = true;

    void store(test::TestStoreHome& home, platform::OpenSslStoreApi& api) const
    {
        home.put(rootTrusted ? "Root" : "CA", "root", root);
        home.put("CA", "intermediate", intermediate);
        home.put("My", "signer", CertificateFactory::issueBy(signerDraft, intermediate), test::KeyFile::plain);
        home.put("AddressBook", "recipient", CertificateFactory::issueBy(recipientDraft, intermediate));
        for (const auto& [name, crl] : {std::pair<const char*, std::vector<std::uint8_t>>{"Root", rootCrl},
                                        {"CA", CertificateFactory::issueCrl(intermediateCrl, intermediate)}}) {
            const platform::StoreHandle handle = api.openSystemStore(name);
            ASSERT_TRUE(handle);
            ASSERT_EQ(api.addEncodedCrl(*handle, crl), platform::CrlAddition::added);
        }
    }
};

const CertificateReference signerReference{0, "Подписант", "Промежуточный УЦ", "30"};
const CertificateReference recipientReference{7, "Получатель", "Промежуточный УЦ", "40"};

struct SigningCase {
    const char* name;
    std::function<void(SigningPki&)> arrange;
    std::vector<std::string> problems;
};

// The problems told before a signing, for each way either certificate may fall short; a recipient's
// key need not sign, a signer's must.
TEST(SigningTrust, NamesEachCertificateWithItsProblem)
{
    const std::vector<SigningCase> cases = {
        {"both trusted", [](SigningPki&) {}, {}},
        {"signer revoked",
         [](SigningPki& p) { p.intermediateCrl.revoked = {{{0x30}, "20261201000000Z", 1}}; },
         {"Сертификат подписавшего «Подписант» отозван 01.12.2026."}},
        {"both revoked, the recipient's entry without a reason",
         [](SigningPki& p) {
             p.intermediateCrl.revoked = {{{0x40}, "20261105000000Z", std::nullopt}, {{0x30}, "20261201000000Z", 1}};
         },
         {"Сертификат подписавшего «Подписант» отозван 01.12.2026.",
          "Сертификат получателя «Получатель» отозван 05.11.2026."}},
        {"recipient expired", [](SigningPki& p) { p.recipientDraft.notAfter = "20200101000000Z"; },
         {"Срок действия сертификата получателя «Получатель» истёк 01.01.2020."}},
        {"signer not yet valid",
         [](SigningPki& p) {
             p.signerDraft.notBefore = "20990101000000Z";
             p.signerDraft.notAfter = "21000101000000Z";
         },
         {"Сертификат подписавшего «Подписант» вступает в силу только 01.01.2099."}},
        {"key usage without digitalSignature",
         [](SigningPki& p) {
             p.signerDraft.keyUsage = "critical,keyEncipherment";
             p.recipientDraft.keyUsage = "critical,keyEncipherment";
         },
         {"Сертификату подписавшего «Подписант» нет доверия: назначение его ключа не допускает электронную подпись."}},
        {"root not among the trusted roots", [](SigningPki& p) { p.rootTrusted = false; },
         {"Сертификату подписавшего «Подписант» нет доверия: корневой сертификат «Корневой УЦ» не входит в "
          "доверенные корневые центры сертификации.",
          "Сертификату получателя «Получатель» нет доверия: корневой сертификат «Корневой УЦ» не входит в "
          "доверенные корневые центры сертификации."}},
        {"intermediate revoked",
         [](SigningPki& p) {
             p.rootCrl = CertificateFactory::issueCrl({.revoked = {{{0x20}, "20261101000000Z", std::nullopt}}}, p.root);
         },
         {"Сертификату подписавшего «Подписант» нет доверия: сертификат центра сертификации «Промежуточный УЦ» "
          "отозван 01.11.2026.",
          "Сертификату получателя «Получатель» нет доверия: сертификат центра сертификации «Промежуточный УЦ» "
          "отозван 01.11.2026."}},
    };
    for (const SigningCase& c : cases) {
        SCOPED_TRACE(c.name);
        SigningPki pki;
        c.arrange(pki);
        test::TestStoreHome home;
        platform::OpenSslStoreApi api;
        pki.store(home, api);
        const platform::PlatformServices services{nullptr, &api, nullptr, nullptr};
        EXPECT_EQ(SigningTrustProblems(services, signerReference, recipientReference), c.problems);
    }
    EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U);
    EXPECT_EQ(platform::OpenSslStoreApi::liveCertificates(), 0U);
}

// A certificate the reference does not find is left to the signing, which tells why.
TEST(SigningTrust, PassesOverACertificateItDoesNotFind)
{
    SigningPki pki;
    pki.rootTrusted = false;
    test::TestStoreHome home;
    platform::OpenSslStoreApi api;
    pki.store(home, api);
    const platform::PlatformServices services{nullptr, &api, nullptr, nullptr};
    CertificateReference elsewhere = signerReference;
    elsewhere.store = 1;
    CertificateReference unknown = recipientReference;
    unknown.serial = "41";
    EXPECT_TRUE(SigningTrustProblems(services, elsewhere, unknown).empty());
}

// The viewer's line for each verdict, on the certificate itself or on an authority above it.
TEST(SigningTrust, TheViewersLineTellsTheVerdict)
{
    const std::vector<std::pair<std::function<void(SigningPki&)>, std::string>> cases = {
        {[](SigningPki&) {}, "Доверие: сертификат действителен и заверен доверенным корневым центром сертификации."},
        {[](SigningPki& p) { p.intermediateCrl.revoked = {{{0x30}, "20261201000000Z", 1}}; },
         "Доверие: сертификат отозван 01.12.2026."},
        {[](SigningPki& p) { p.signerDraft.notAfter = "20200101000000Z"; },
         "Доверие: срок действия сертификата истёк 01.01.2020."},
        {[](SigningPki& p) {
             p.signerDraft.notBefore = "20990101000000Z";
             p.signerDraft.notAfter = "21000101000000Z";
         },
         "Доверие: сертификат вступает в силу только 01.01.2099."},
        {[](SigningPki& p) { p.signerDraft.keyUsage = "critical,keyEncipherment"; },
         "Доверие: цепочка сертификатов действительна, но назначение ключа не допускает электронную подпись."},
        {[](SigningPki& p) { p.rootTrusted = false; },
         "Доверие: нет, корневой сертификат «Корневой УЦ» не входит в доверенные корневые центры сертификации."},
        {[](SigningPki& p) {
             p.rootCrl = CertificateFactory::issueCrl({.revoked = {{{0x20}, "20261101000000Z", std::nullopt}}}, p.root);
         },
         "Доверие: нет, сертификат центра сертификации «Промежуточный УЦ» отозван 01.11.2026."},
    };
    for (const auto& [arrange, line] : cases) {
        SCOPED_TRACE(line);
        SigningPki pki;
        arrange(pki);
        test::TestStoreHome home;
        platform::OpenSslStoreApi api;
        pki.store(home, api);
        const platform::PlatformServices services{nullptr, &api, nullptr, nullptr};
        const IssuedCertificate signer = CertificateFactory::issueBy(pki.signerDraft, pki.intermediate);
        EXPECT_EQ(CertificateTrustLine(JudgeSignerTrust(services, signer.certificate.get(), {})), line);
    }
}

}  // namespace
}  // namespace korvelin::core
