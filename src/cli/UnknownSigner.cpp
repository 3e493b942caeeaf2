// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/UnknownSigner.h"

#include "cli/CommandReport.h"
#include "cli/StandardStreams.h"
#include "cli/Translation.h"

namespace korvelin::cli {

std::string shellWord(const std::string& word)
{
    const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                "0123456789_-+=.,:/@%")
                                            == std::string::npos;
    if (plain)
        return word;
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string unknownSignerText(const std::string& received, const core::SignerName& name,
                              const std::optional<CertificateFacts>& carried)
{
    if (carried) {
        const std::string message = isStandardStream(received) ? std::string("FILE") : shellWord(received);
        const core::CertificateDetails& details = carried->details;
        return fill(tr("the signer %1 (issuer %2, serial %3) is in none of your stores; the message carries the "
                       "signer's certificate: korvelin-cli certs import --from-message %4 --store AddressBook shows "
                       "who it is and imports it"),
                    {inQuotes(details.subjectName), inQuotes(details.issuerName), details.serial, message});
    }
    if (!name.keyId.empty())
        return fill(tr("the signer's certificate (key identifier %1) is in none of your stores and the message does "
                       "not carry it: import it from a file of the signer's by korvelin-cli certs import --store "
                       "AddressBook FILE"),
                    {name.keyId});
    return fill(tr("the signer's certificate (issuer %1, serial %2) is in none of your stores and the message does "
                   "not carry it: import it from a file of the signer's by korvelin-cli certs import --store "
                   "AddressBook FILE"),
                {inQuotes(name.issuer), name.serial});
}

}  // namespace korvelin::cli
