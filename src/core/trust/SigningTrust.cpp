// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/trust/SigningTrust.h"

#include "core/certificates/StoreNames.h"
#include "core/stores/StoreLookup.h"
#include "core/trust/SignerTrust.h"
#include "core/trust/TrustStatusText.h"
#include "platform/certificates/CertificateFile.h"

#include <utility>

namespace korvelin::core {

std::optional<platform::ChainVerification> JudgeReferencedCertificate(const platform::PlatformServices& services,
                                                                      const CertificateReference& reference,
                                                                      std::time_t at)
{
    if (services.stores == nullptr)
        return std::nullopt;
    if (!reference.certificate.empty()) {
        const auto carried = platform::decodeCertificate(reference.certificate);
        if (!carried)
            return std::nullopt;
        return JudgeSignerTrust(services, carried->x509(), {}, at);
    }
    if (reference.store < 0
        || static_cast<std::size_t>(reference.store) >= StoreNames.size())
        return std::nullopt;
    const platform::StoreHandle store
        = services.stores->openSystemStore(StoreNames[static_cast<std::size_t>(reference.store)].name);
    if (!store)
        return std::nullopt;
    const CertificateLookup lookup = LookUpCertificate(*services.stores, *store, reference);
    if (!lookup.certificate)
        return std::nullopt;
    return JudgeSignerTrust(services, lookup.certificate->x509(), {}, at);
}

std::vector<std::string> SigningTrustProblems(const platform::PlatformServices& services,
                                              const CertificateReference& signer,
                                              const CertificateReference& recipient, std::time_t at)
{
    std::vector<std::string> problems;
    if (services.stores == nullptr)
        return problems;
    for (const auto& [reference, role] :
         {std::pair{&signer, CertificateRole::signer}, std::pair{&recipient, CertificateRole::recipient}}) {
        const auto verdict = JudgeReferencedCertificate(services, *reference, at);
        if (!verdict)
            continue;
        if (std::string problem = CertificateProblemText(*verdict, role); !problem.empty())
            problems.push_back(std::move(problem));
    }
    return problems;
}

}  // namespace korvelin::core
