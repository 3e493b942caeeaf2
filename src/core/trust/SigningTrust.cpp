// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/trust/SigningTrust.h"

#include "core/certificates/StoreNames.h"
#include "core/stores/StoreLookup.h"
#include "core/trust/SignerTrust.h"
#include "core/trust/TrustStatusText.h"

#include <utility>

namespace korvelin::core {

namespace {

std::string problemOf(const platform::PlatformServices& services, const CertificateReference& reference,
                      CertificateRole role, std::time_t at)
{
    if (reference.store < 0 || static_cast<std::size_t>(reference.store) >= StoreNames.size())
        return {};
    const platform::StoreHandle store
        = services.stores->openSystemStore(StoreNames[static_cast<std::size_t>(reference.store)].name);
    if (!store)
        return {};
    const CertificateLookup lookup = LookUpCertificate(*services.stores, *store, reference);
    if (!lookup.certificate)
        return {};
    return CertificateProblemText(JudgeSignerTrust(services, lookup.certificate->x509(), {}, at), role);
}

}  // namespace

std::vector<std::string> SigningTrustProblems(const platform::PlatformServices& services,
                                              const CertificateReference& signer,
                                              const CertificateReference& recipient, std::time_t at)
{
    std::vector<std::string> problems;
    if (services.stores == nullptr)
        return problems;
    for (const auto& [reference, role] :
         {std::pair{&signer, CertificateRole::signer}, std::pair{&recipient, CertificateRole::recipient}}) {
        if (std::string problem = problemOf(services, *reference, role, at); !problem.empty())
            problems.push_back(std::move(problem));
    }
    return problems;
}

}  // namespace korvelin::core
