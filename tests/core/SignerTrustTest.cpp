// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/trust/SignerTrust.h"
#include "core/trust/TrustStatusText.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include <functional>
#include <string>
#include <vector>

namespace korvelin::core {
namespace {

using platform::ChainVerdict;
using platform::ChainVerification;
using platform::CrlDraft;
using platform::DistrustReason;
using platform::RevocationCoverage;
using test::CertificateDraft;
using test::CertificateFactory;
using test::IssuedCertificate;
using test::KeyKind;

const char* const caConstraints = "critical,CA:TRUE";
const char* const caUsage = "critical,keyCertSign,cRLSign";

// A root, an intermediate it issued and a signer the intermediate issued, all with keys of one
// kind; each case may issue its own variant of any of them.
struct Pki {
    // Works from the root down, because each certificate is signed with its issuer's key. The
    // member kind is set before the body runs, which matters as both draft methods read it.
    explicit Pki(KeyKind kind)
        : kind(kind)
    {
        root = CertificateFactory::selfSigned(caDraft("Корневой УЦ", {0x10}));
        intermediate = CertificateFactory::issueBy(caDraft("Промежуточный УЦ", {0x20}), root);
        signer = CertificateFactory::issueBy(signerDraft(), intermediate);
    }

    // Gives a CA certificate both extensions, the right to be an issuer and the key usage for
    // signing certificates and lists. Cases take this draft and alter one part to get a faulty
    // intermediate.
    CertificateDraft caDraft(const std::string& name, std::vector<std::uint8_t> serial) const
    {
        CertificateDraft draft;
        draft.subject = {{"CN", name}, {"O", "Корвелин тест"}};
        draft.serial = std::move(serial);
        draft.key = kind;
        draft.basicConstraints = caConstraints;
        draft.keyUsage = caUsage;
        return draft;
    }
    CertificateDraft signerDraft() const
    {
        CertificateDraft draft;
        draft.subject = {{"CN", "Подписант"}};
        // The revocation cases list this serial, 0x30, to revoke the signer, and 0x20 to revoke
        // the intermediate.
        draft.serial = {0x30};
        draft.key = kind;
        // Includes digitalSignature, so a signer made from the unchanged draft may sign; one case
        // replaces the usage to take that away.
        draft.keyUsage = "critical,digitalSignature,nonRepudiation,keyEncipherment";
        return draft;
    }

    KeyKind kind;
    // Cases may overwrite these certificates. The signer that is judged is the one held here after
    // the case has been arranged.
    IssuedCertificate root;
    IssuedCertificate intermediate;
    IssuedCertificate signer;
};

// The stores and the message as one case sets them up.
struct Setting {
    // These are references to objects of the running test, so changes a case makes to the
    // certificates are seen by the test afterwards.
    Pki& pki;
    test::TestStoreHome& home;
    platform::OpenSslStoreApi& api;
    // Certificates that came with the message, as pointers that do not own them. A certificate
    // added here must stay in place until the verdict, so replace it in pki before adding it, not
    // after.
    std::vector<X509*> message;
    int files = 0;

    void put(const char* store, const IssuedCertificate& certificate)
    {
        // The counter gives each certificate a name of its own, c0, c1 and so on, so that several
        // can be put in the same store.
        home.put(store, "c" + std::to_string(files++), certificate);
    }
    // The usual stores: the root in Root, the intermediate in CA.
    void usual()
    {
        // Stores the certificates as they are at this moment. A case may replace the signer
        // afterwards, since it is not stored here, but a replaced intermediate has to be made
        // first and put by hand.
        put("Root", pki.root);
        put("CA", pki.intermediate);
    }
    void addCrl(const char* store, const CrlDraft& draft, const IssuedCertificate& issuer)
    {
        const platform::StoreHandle handle = api.openSystemStore(store);
        // A failed ASSERT leaves only this helper. The failure is recorded, but the case goes on
        // without the list.
        ASSERT_TRUE(handle);
        ASSERT_EQ(api.addEncodedCrl(*handle, CertificateFactory::issueCrl(draft, issuer)),
                  platform::CrlAddition::added);
    }
};

// The certificate with the last byte of its signature changed.
IssuedCertificate tampered(const IssuedCertificate& original)
{
    std::vector<std::uint8_t> der = original.der();
    // A certificate's DER ends with its signature, so flipping the last bit leaves names, serial,
    // key and structure intact. It can still be parsed and is still found as an issuer, but its
    // own signature no longer holds.
    der.back() ^= 0x01;
    // d2i_X509 moves the pointer it is given past what it has read, so it gets a separate cursor.
    const unsigned char* cursor = der.data();
    return {platform::X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(der.size()))), nullptr};
}

// One row of the table: arrange prepares stores, message and certificates, and the other fields
// are what the verdict must then be.
struct TrustCase {
    const char* name;
    std::function<void(Setting&)> arrange;
    ChainVerdict verdict;
    DistrustReason reason;
    std::size_t concerned;  // 0 the signer, 1 the intermediate, 2 the root
    RevocationCoverage coverage;
    // Empty for each trusted row, whatever the coverage of the lists.
    std::string text;
};

const std::vector<TrustCase>& trustCases()
{
    // The table is static and is built once, while this draft is a local that ends with the first
    // call. The functions that use it therefore capture it by copy; a reference would dangle when
    // the next key kind runs them.
    const CrlDraft current;
    static const std::vector<TrustCase> cases = {
        {"trusted, no list at all", [](Setting& s) { s.usual(); }, ChainVerdict::trusted, DistrustReason::none, 0,
            RevocationCoverage::none, ""},
        {"trusted, current lists of both issuers",
            [=](Setting& s) {
                s.usual();
                s.addCrl("Root", current, s.pki.root);
                s.addCrl("CA", current, s.pki.intermediate);
            },
            ChainVerdict::trusted, DistrustReason::none, 0, RevocationCoverage::current, ""},
        {"trusted through a root of AuthRoot, a list of the intermediate only",
            [=](Setting& s) {
                s.put("AuthRoot", s.pki.root);
                s.put("CA", s.pki.intermediate);
                // The list is kept in a store other than its issuer's and must still be found. The
                // root has no list, so only one of the two issuers is covered and the coverage is
                // incomplete.
                s.addCrl("AddressBook", current, s.pki.intermediate);
            },
            ChainVerdict::trusted, DistrustReason::none, 0, RevocationCoverage::incomplete, ""},
        {"intermediate only in the message",
            [](Setting& s) {
                s.put("Root", s.pki.root);
                // The intermediate is in no store, so the chain can be closed only with the
                // certificate from the message, while the trust comes from the stored root.
                s.message.push_back(s.pki.intermediate.certificate.get());
            },
            ChainVerdict::trusted, DistrustReason::none, 0, RevocationCoverage::none, ""},
        {"intermediate missing", [](Setting& s) { s.put("Root", s.pki.root); }, ChainVerdict::notTrusted,
            DistrustReason::issuerNotFound, 0, RevocationCoverage::none,
            "Подпись верна, но сертификату подписавшего нет доверия: не найден сертификат центра сертификации "
            "«Промежуточный УЦ»."},
        {"root only among the intermediates",
            [](Setting& s) {
                // The chain can be built up to the root, but its place among the intermediates
                // does not make it trusted. The verdict therefore concerns position 2, the root
                // itself.
                s.put("CA", s.pki.root);
                s.put("CA", s.pki.intermediate);
            },
            ChainVerdict::notTrusted, DistrustReason::selfSignedNotTrusted, 2, RevocationCoverage::none,
            "Подпись верна, но сертификату подписавшего нет доверия: корневой сертификат «Корневой УЦ» не входит в "
            "доверенные корневые центры сертификации."},
        {"intermediate that is no CA",
         [](Setting& s) {
             s.put("Root", s.pki.root);
             CertificateDraft draft = s.pki.caDraft("Промежуточный УЦ", {0x20});
             // Without both extensions the intermediate is still correctly signed by the root but
             // is no CA. The signer is issued anew below, so that its chain runs through this
             // replacement.
             draft.basicConstraints.reset();
             draft.keyUsage.reset();
             s.pki.intermediate = CertificateFactory::issueBy(draft, s.pki.root);
             s.pki.signer = CertificateFactory::issueBy(s.pki.signerDraft(), s.pki.intermediate);
             s.put("CA", s.pki.intermediate);
         },
         ChainVerdict::notTrusted, DistrustReason::otherFailure, 1, RevocationCoverage::none,
         "Подпись верна, но сертификату подписавшего нет доверия: цепочка сертификатов не прошла проверку на "
         "сертификате «Промежуточный УЦ» (код "
             + std::to_string(X509_V_ERR_INVALID_CA) + ")."},
        {"self-signed stranger in AddressBook",
            [](Setting& s) {
                s.usual();
                CertificateDraft draft = s.pki.signerDraft();
                draft.subject = {{"CN", "Незнакомец"}};
                s.pki.signer = CertificateFactory::selfSigned(draft);
                // Being in AddressBook gives no trust. The certificate is its own issuer, so the
                // one concerned is the signer at position 0.
                s.put("AddressBook", s.pki.signer);
            },
            ChainVerdict::notTrusted, DistrustReason::selfSignedNotTrusted, 0, RevocationCoverage::none,
            "Подпись верна, но сертификату подписавшего нет доверия: он самоподписан и не входит в доверенные "
            "корневые центры сертификации."},
        {"expired signer",
            [](Setting& s) {
                s.usual();
                CertificateDraft draft = s.pki.signerDraft();
                // The date is in the form year, month, day, time, and the status text shows only
                // its day, 01.01.2020.
                draft.notAfter = "20200101000000Z";
                s.pki.signer = CertificateFactory::issueBy(draft, s.pki.intermediate);
            },
            ChainVerdict::expired, DistrustReason::none, 0, RevocationCoverage::none,
            "Подпись верна, но срок действия сертификата подписавшего истёк 01.01.2020."},
        {"expired intermediate",
            [](Setting& s) {
                // The usual stores are not used here, as they would hold the valid intermediate;
                // the expired one has to be issued before it is stored.
                s.put("Root", s.pki.root);
                CertificateDraft draft = s.pki.caDraft("Промежуточный УЦ", {0x20});
                draft.notAfter = "20200101000000Z";
                s.pki.intermediate = CertificateFactory::issueBy(draft, s.pki.root);
                s.pki.signer = CertificateFactory::issueBy(s.pki.signerDraft(), s.pki.intermediate);
                s.put("CA", s.pki.intermediate);
            },
            ChainVerdict::expired, DistrustReason::none, 1, RevocationCoverage::none,
            "Подпись верна, но срок действия сертификата центра сертификации «Промежуточный УЦ» истёк 01.01.2020."},
        {"signer not yet valid",
            [](Setting& s) {
                s.usual();
                CertificateDraft draft = s.pki.signerDraft();
                draft.notBefore = "20990101000000Z";
                // The end has to move too. By default a certificate ends in 2035, which would lie
                // before a start in 2099.
                draft.notAfter = "21000101000000Z";
                s.pki.signer = CertificateFactory::issueBy(draft, s.pki.intermediate);
            },
            ChainVerdict::notYetValid, DistrustReason::none, 0, RevocationCoverage::none,
            "Подпись верна, но сертификат подписавшего вступает в силу только 01.01.2099."},
        {"signer revoked by the intermediate's list",
            [=](Setting& s) {
                s.usual();
                CrlDraft draft = current;
                // The first entry is for a foreign serial, 0x7F, with another date and reason. The
                // text must show 01.12.2026 from the second entry, so taking merely the first
                // entry of the list would fail.
                draft.revoked = {{ { 0x7F}, "20260101000000Z", 4}, {{ 0x30}, "20261201000000Z", 1 }};
                s.addCrl("CA", draft, s.pki.intermediate);
            },
            ChainVerdict::revoked, DistrustReason::none, 0, RevocationCoverage::current,
            "Подпись верна, но сертификат подписавшего отозван 01.12.2026."},
        {"intermediate revoked by the root's list",
            [=](Setting& s) {
                s.usual();
                CrlDraft draft = current;
                // Serial 0x20 is the intermediate, revoked by its own issuer, the root. The signer
                // is on no list, yet the verdict is revoked and concerns position 1.
                draft.revoked = {{ { 0x20}, "20261101000000Z", std::nullopt }};
                s.addCrl("Root", draft, s.pki.root);
                s.addCrl("CA", current, s.pki.intermediate);
            },
            ChainVerdict::revoked, DistrustReason::none, 1, RevocationCoverage::current,
            "Подпись верна, но сертификат центра сертификации «Промежуточный УЦ» отозван 01.11.2026."},
        {"the intermediate's list past its next update",
            [=](Setting& s) {
                s.usual();
                s.addCrl("Root", current, s.pki.root);
                // The list was due for renewal in 2020. The signer stays trusted, but one stale
                // list is enough to make the coverage out of date, although the root's list is
                // current.
                s.addCrl("CA", CrlDraft { "20190101000000Z", "20200101000000Z", {}}, s.pki.intermediate);
            },
            ChainVerdict::trusted, DistrustReason::none, 0, RevocationCoverage::outOfDate, ""},
        {"a stale list still revokes",
            [=](Setting& s) {
                s.usual();
                // Same old dates, but with the signer on the list: a revocation counts even when
                // the list is past its next update.
                s.addCrl("CA",
                    CrlDraft { "20190101000000Z", "20200101000000Z", {{ { 0x30}, "20190101000000Z", 1 } }},
                    s.pki.intermediate);
            },
            ChainVerdict::revoked, DistrustReason::none, 0, RevocationCoverage::outOfDate,
            "Подпись верна, но сертификат подписавшего отозван 01.01.2019."},
        {"tampered intermediate",
            [](Setting& s) {
                s.put("Root", s.pki.root);
                // Only the altered copy is stored. Its key is unchanged, so the signer's signature
                // still fits it and the chain breaks one step higher, at position 1.
                s.put("CA", tampered(s.pki.intermediate));
            },
            ChainVerdict::notTrusted, DistrustReason::badSignature, 1, RevocationCoverage::none,
            "Подпись верна, но сертификату подписавшего нет доверия: неверна подпись центра сертификации на "
            "сертификате «Промежуточный УЦ»."},
        {"key usage without digitalSignature",
            [](Setting& s) {
                s.usual();
                CertificateDraft draft = s.pki.signerDraft();
                // The chain itself is in order here; the signer is refused only because its key
                // may encrypt keys but not sign.
                draft.keyUsage = "critical,keyEncipherment";
                s.pki.signer = CertificateFactory::issueBy(draft, s.pki.intermediate);
            },
            ChainVerdict::notTrusted, DistrustReason::signingNotAllowed, 0, RevocationCoverage::none,
            "Подпись верна, но сертификату подписавшего нет доверия: назначение его ключа не допускает электронную "
            "подпись."},
    };
    return cases;
}

class SignerTrust : public testing::TestWithParam<KeyKind> {
protected:
    void TearDown() override
    {
        // The certificates, stores and verdicts are locals of the test body and are gone by now,
        // so a count above 0 is a leak.
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(platform::OpenSslStoreApi::liveCertificates(), 0U);
    }
};

TEST_P(SignerTrust, VerdictsOnTheStoresChainsAndLists)
{
    for (const TrustCase& c : trustCases()) {
        SCOPED_TRACE(c.name);
        // Everything is made anew for each case, as arrange may replace certificates and fills the
        // stores; the next case must not find any of it.
        Pki pki(GetParam());
        test::TestStoreHome home;
        platform::OpenSslStoreApi api;
        Setting setting { pki, home, api, {}};
        c.arrange(setting);
        // Only the stores are supplied. Judging a signer has to manage without providers, files
        // and messages, whose pointers are null.
        const platform::PlatformServices services { nullptr, &api, nullptr, nullptr};

        const ChainVerification verification
            = JudgeSignerTrust(services, pki.signer.certificate.get(), setting.message);
        EXPECT_EQ(verification.verdict, c.verdict);
        EXPECT_EQ(verification.reason, c.reason) << verification.openSslText;
        EXPECT_EQ(verification.concerned, c.concerned);
        EXPECT_EQ(verification.coverage, c.coverage);
        EXPECT_EQ(TrustStatusText(verification), c.text);
        // An ASSERT, because front() below needs at least one entry. The chain starts with the
        // signer even when nothing above it was found.
        ASSERT_FALSE(verification.chain.empty());
        EXPECT_EQ(X509_cmp(verification.chain.front().certificate.get(), pki.signer.certificate.get()), 0);
        // Three certificates are required wherever the chain could be completed: signer,
        // intermediate, root. For the other distrusted cases the length is left open, since a
        // missing issuer or a self-signed signer gives a shorter chain.
        if (c.verdict != ChainVerdict::notTrusted || c.reason == DistrustReason::signingNotAllowed) {
            EXPECT_EQ(verification.chain.size(), 3U);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, SignerTrust,
    testing::Values(KeyKind::gost2001, KeyKind::gost2012_256, KeyKind::gost2012_512),
    [](const testing::TestParamInfo<KeyKind>& info) {
        // GoogleTest puts this name into the test's name and accepts only letters, digits and
        // underscores there.
        return info.param == KeyKind::gost2001    ? std::string("Gost2001")
            : info.param == KeyKind::gost2012_256 ? std::string("Gost2012_256")
                                                  : std::string("Gost2012_512");
    });

TEST(SignerTrustSummary, NamesTheVerdictTheCertificateAndItsDates)
{
    Pki pki(KeyKind::gost2012_256);
    test::TestStoreHome home;
    platform::OpenSslStoreApi api;
    Setting setting { pki, home, api, {}};
    setting.usual();
    CrlDraft draft;
    // The time of 10:30 is set on purpose: the summary must keep it, as 2026-12-01T10:30:00Z,
    // whereas the status text shows the day alone.
    draft.revoked = {{ { 0x30}, "20261201103000Z", 1 }};
    setting.addCrl("CA", draft, pki.intermediate);
    const platform::PlatformServices services { nullptr, &api, nullptr, nullptr};

    const TrustSummary summary = SummarizeTrust(JudgeSignerTrust(services, pki.signer.certificate.get(), {}));
    EXPECT_EQ(summary.verdict, "revoked");
    // A reason is given only for a signer that is not trusted; for a revoked one it stays empty,
    // and the cause stands in revocationReason.
    EXPECT_EQ(summary.reason, "");
    EXPECT_EQ(summary.revocation, "current");
    EXPECT_EQ(summary.subject, "CN=Подписант");
    EXPECT_EQ(summary.issuer, "CN=Промежуточный УЦ, O=Корвелин тест");
    EXPECT_EQ(summary.serial, "30");
    // The signer's draft sets no dates, so these two are the defaults of the certificate draft and
    // change with them.
    EXPECT_EQ(summary.notBefore, "2010-03-05T07:08:09Z");
    EXPECT_EQ(summary.notAfter, "2035-01-01T00:00:00Z");
    EXPECT_EQ(summary.revokedAt, "2026-12-01T10:30:00Z");
    // Reason 1 in the list entry is keyCompromise among the standard CRL reason codes.
    EXPECT_EQ(summary.revocationReason, "keyCompromise");
}

// The openssl command, a verifier of its own with the same engine, comes to the same verdicts on
// the revocation list files the store wrote.
TEST(SignerTrustPeer, TheOpensslCommandAgreesOnTheStoresLists)
{
    const test::OpenSslPeer peer;
    for (const KeyKind kind : {KeyKind::gost2001, KeyKind::gost2012_256, KeyKind::gost2012_512}) {
        for (const bool revoke : {false, true}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << (revoke ? " revoked" : " trusted"));
            Pki pki(kind);
            test::TestStoreHome home;
            platform::OpenSslStoreApi api;
            Setting setting{pki, home, api, {}};
            setting.usual();
            CrlDraft draft;
            if (revoke)
                draft.revoked = {{{0x30}, "20261201000000Z", 1}};
            // The root's empty list is needed even for the trusted run: -crl_check_all wants a
            // list for each certificate checked in the chain and fails when one is missing.
            setting.addCrl("Root", CrlDraft{}, pki.root);
            setting.addCrl("CA", draft, pki.intermediate);
            const platform::PlatformServices services{nullptr, &api, nullptr, nullptr};
            const ChainVerification verification = JudgeSignerTrust(services, pki.signer.certificate.get(), {});
            EXPECT_EQ(verification.verdict, revoke ? ChainVerdict::revoked : ChainVerdict::trusted);

            // The root is the only trust anchor, and the intermediate is passed as untrusted, so
            // that it merely helps to build the chain.
            std::vector<std::string> arguments{"verify",
                                               "-crl_check_all",
                                               "-CAfile",
                                               peer.write("root.pem", pki.root.pem()).string(),
                                               "-untrusted",
                                               peer.write("ca.pem", pki.intermediate.pem()).string()};
            for (const char* store : {"Root", "CA"}) {
                const platform::StoreHandle handle = api.openSystemStore(store);
                // Passes the files that the store itself wrote, so this also checks that another
                // program can read them.
                for (const platform::StoredCrl& crl : api.enumCrls(*handle))
                    arguments.insert(arguments.end(), {"-CRLfile", crl.file.string()});
            }
            // The certificate to verify has to follow all the options, so it is added last.
            arguments.push_back(peer.write("signer.pem", pki.signer.pem()).string());
            const test::ProcessResult result = peer.run(arguments);
            // Exit code 0 must go with the trusted run and any other with the revoked one.
            EXPECT_EQ(result.exitCode == 0, !revoke) << result.out << result.err;
            if (revoke) {
                // A failing exit code could have another cause, such as an unreadable file, so the
                // reason is looked for too, in both output streams.
                EXPECT_NE((result.out + result.err).find("certificate revoked"), std::string::npos)
                    << result.out << result.err;
            }
        }
    }
}

}  // namespace
}  // namespace korvelin::core
