// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Signing a file and encrypting it for its recipients in one step, and writing the message.

#include "core/certificates/CertificateReference.h"
#include "core/jobs/JobControl.h"
#include "core/status/PasswordStatusText.h"
#include "core/stores/StoreLookup.h"
#include "platform/PlatformServices.h"
#include "platform/crypto/MessageApi.h"
#include "platform/crypto/ProviderApi.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::core {

inline constexpr std::string_view signedText = "Файл зашифрован и подписан.";
inline constexpr std::string_view certificateNotFoundText = "Не удалось открыть сертификат.";
inline constexpr std::string_view providerFailedText = "Не удалось выбрать провайдера.";
inline constexpr std::string_view encryptFailedText = "Ошибка при шифровании ";
inline constexpr std::string_view cipherNeeds2012KeysText
    = "Шифры «Кузнечик» и «Магма» требуют, чтобы ключ каждого получателя был ключом ГОСТ Р 34.10-2012.";

struct SignRequest {
    std::string inputName;
    std::string outputName;
    // The provider's name, and its type as the chosen provider-list entry carries it. Reading the
    // type may throw, as the list does when no entry is chosen; that ends the operation there.
    std::string providerName;
    std::function<platform::ProviderType()> providerType;
    CertificateReference signer;
    CertificateReference recipient;
    // Further recipients of the same message, each with an entry of its own (the window names one).
    std::vector<CertificateReference> moreRecipients;
    // GOST 28147-89 (the window's), or Kuznyechik or Magma CTR-ACPKM-OMAC, which need every
    // recipient's key to be GOST R 34.10-2012 (cipherNeeds2012KeysText before anything is asked or written).
    std::string contentEncryptionAlgorithm = platform::gost28147Oid;
    // Told every certificate that a reference matching more than one of them matched, after the
    // status text (the command line lists them); may be empty.
    std::function<void(const std::vector<MatchedCertificate>& matches)> showMatches;
};

// Finds the signer's and each recipient's certificate again, each in the store its reference names, or as the reference
// carries it (a reference that matches
// more than one certificate ends the operation with AmbiguousCertificateText), then streams the input through the signing
// (with the signer's key, over the hash that goes with it: GOST R 34.11-94 for a 2001 key,
// GOST R 34.11-2012 for a 2012 key) and the encryption for the recipients (the request's cipher,
// through the chosen provider) into a new file that takes the output's place only when it is
// complete. Every outcome is one status text; a cancelled job, or a password prompt the user
// declined, ends with cancelledText, and a wrong password given as often as the prompt allows with
// wrongPasswordText; neither leaves anything behind.
void SignAndEncrypt(const SignRequest& request, const platform::PlatformServices& services,
                    const StatusSink& showStatus, const JobControl& control = {});

}  // namespace korvelin::core
