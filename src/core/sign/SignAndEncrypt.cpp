// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/sign/SignAndEncrypt.h"

#include "core/certificates/StoreNames.h"
#include "core/jobs/FileSource.h"
#include "core/providers/ProviderDiscovery.h"
#include "core/sign/SignatureHash.h"
#include "core/status/FileStatusTexts.h"
#include "platform/certificates/CertificateProperties.h"
#include "platform/system/ScratchBuffer.h"
#include "platform/system/SystemError.h"

#include <algorithm>
#include <vector>

namespace korvelin::core {

namespace {

using platform::ErrorCode;

constexpr std::string_view storeOpenText = "Не удалось открыть хранилище.";
constexpr std::string_view gost2012_256KeyOid = "1.2.643.7.1.1.1.1";
constexpr std::string_view gost2012_512KeyOid = "1.2.643.7.1.1.1.2";

std::string storeName(int index)
{
    return std::string(StoreNames.at(static_cast<std::size_t>(index)).name);
}

constexpr std::size_t pieceSize = std::size_t{1} << 20;

// Everything the operation acquires, released in one fixed order: the output being written, the
// message being made, the input file, the recipients' certificates, the signer certificate, the
// collection, the signer's store, the recipients' stores, the provider context.
struct Acquired {
    platform::FileHandle input;
    std::unique_ptr<platform::SignAndEncryptStream> message;
    platform::ProviderContextHandle provider;
    std::vector<platform::StoreHandle> recipientStores;  // one each; none where the signer's serves
    platform::StoreHandle signerStore;
    platform::StoreHandle collection;
    platform::CertificateHandle signer;
    std::vector<platform::CertificateHandle> recipients;
    platform::FileHandle output;

    ~Acquired() { release(); }

    void release()
    {
        output.reset();
        message.reset();
        input.reset();
        recipients.clear();
        signer.reset();
        collection.reset();
        signerStore.reset();
        recipientStores.clear();
        provider.reset();
    }
};

class SignOperation {
public:
    SignOperation(const SignRequest& request, const platform::PlatformServices& services, const StatusSink& showStatus,
                  const JobControl& control)
        : request_(request), services_(services), showStatus_(showStatus), control_(control)
    {
    }

    void run()
    {
        if (openInput() && openStores() && acquireProvider() && findCertificates() && startMessage() && writeOutput())
            showStatus_(signedText, platform::error::success);
        held_.release();
    }

private:
    bool stop(std::string_view text, ErrorCode code = platform::error::success)
    {
        showStatus_(text, code);
        return false;
    }

    bool openInput()
    {
        platform::FileSystem& files = *services_.files;
        held_.input = files.openForReading(request_.inputName);
        if (!held_.input)
            return stop(InputOpenFailedText(request_.inputName, platform::lastError()));
        const auto size = files.fileSize(*held_.input);
        if (!size)
            return stop(QuotedNameText(openFailedText, request_.inputName));
        inputSize_ = *size;
        return true;
    }

    bool openStores()
    {
        platform::StoreApi& stores = *services_.stores;
        held_.collection = stores.openCollection();
        if (!held_.collection)
            return stop(storeOpenText);
        held_.signerStore = stores.openSystemStore(storeName(request_.signer.store));
        if (!held_.signerStore)
            return stop(storeOpenText);
        // A recipient's certificate that the reference carries is read from no store.
        for (const CertificateReference* recipient : recipientReferences()) {
            platform::StoreHandle& store = held_.recipientStores.emplace_back();
            if (recipient->store != request_.signer.store && recipient->certificate.empty()) {
                store = stores.openSystemStore(storeName(recipient->store));
                if (!store)
                    return stop(storeOpenText);
            }
        }
        if (!stores.addStoreToCollection(*held_.collection, *held_.signerStore))
            return stop(storeAddFailedText);
        for (const platform::StoreHandle& store : held_.recipientStores) {
            if (store && !stores.addStoreToCollection(*held_.collection, *store))
                return stop(storeAddFailedText);
        }
        return true;
    }

    std::vector<const CertificateReference*> recipientReferences() const
    {
        std::vector<const CertificateReference*> references{&request_.recipient};
        for (const CertificateReference& more : request_.moreRecipients)
            references.push_back(&more);
        return references;
    }

    bool acquireProvider()
    {
        const platform::ProviderType type = request_.providerType();
        held_.provider = AcquireProvider(*services_.providers, request_.providerName, type);
        if (!held_.provider)
            return stop(providerFailedText);
        return true;
    }

    // Each certificate is looked up in the store its reference names.
    bool findCertificates()
    {
        platform::CertificateStore& signerStore = *held_.signerStore;
        if (!findCertificate(request_.signer, signerStore, held_.signer))
            return false;
        const auto references = recipientReferences();
        for (std::size_t i = 0; i < references.size(); ++i) {
            platform::CertificateStore& store = held_.recipientStores[i] ? *held_.recipientStores[i] : signerStore;
            if (!findCertificate(*references[i], store, held_.recipients.emplace_back()))
                return false;
        }
        return true;
    }

    bool findCertificate(const CertificateReference& reference, platform::CertificateStore& store,
                         platform::CertificateHandle& found)
    {
        CertificateLookup lookup = LookUpCertificate(*services_.stores, store, reference);
        if (lookup.ambiguous()) {
            stop(AmbiguousCertificateText(reference));
            if (request_.showMatches)
                request_.showMatches(lookup.matches);
            return false;
        }
        if (!lookup.certificate)
            return stop(certificateNotFoundText);
        found = std::move(lookup.certificate);
        return true;
    }

    bool startMessage()
    {
        const std::string hash = SignatureHashFor(platform::publicKeyAlgorithm(*held_.signer).value_or(std::string()));
        const platform::SignParameters sign{held_.signer.get(), hash, {held_.signer.get()}};
        const platform::EncryptParameters encrypt{held_.provider.get(), request_.contentEncryptionAlgorithm};
        // A certificate named twice (also as the sender's own) gets one entry.
        std::vector<const platform::CertificateContext*> recipients;
        std::vector<std::vector<std::uint8_t>> encodings;
        for (const platform::CertificateHandle& recipient : held_.recipients) {
            std::vector<std::uint8_t> encoding = recipient->encoded();
            if (std::find(encodings.begin(), encodings.end(), encoding) != encodings.end())
                continue;
            encodings.push_back(std::move(encoding));
            recipients.push_back(recipient.get());
        }
        // Kuznyechik and Magma keys are exported only to GOST R 34.10-2012 keys.
        const auto is2012Key = [](const platform::CertificateContext* recipient) {
            const auto algorithm = platform::publicKeyAlgorithm(*recipient);
            return algorithm == gost2012_256KeyOid || algorithm == gost2012_512KeyOid;
        };
        if (request_.contentEncryptionAlgorithm != platform::gost28147Oid
            && !std::all_of(recipients.begin(), recipients.end(), is2012Key))
            return stop(cipherNeeds2012KeysText);
        held_.message = services_.messages->signAndEncrypt(sign, encrypt, recipients, inputSize_);
        if (!held_.message) {
            // The user declined to give the signing key's password, or gave a wrong one each time.
            const ErrorCode code = platform::lastError();
            if (code == platform::error::cancelled)
                return stop(cancelledText);
            if (code == platform::error::wrongPassword)
                return stop(wrongPasswordText);
            return stop(encryptFailedText, code);
        }
        return true;
    }

    // The message goes into a new file that replaces the output only once it is complete; the
    // input streams through the signing and the encryption on its way there.
    bool writeOutput()
    {
        platform::FileSystem& files = *services_.files;
        // The system's reason (a full disk) follows the text.
        const auto writeFailed = [this] {
            return WriteFailedText(writeToFailedText, request_.outputName, platform::lastError());
        };
        held_.output = files.createForReplacing(request_.outputName, platform::FileSystem::Streams::writtenInPlace);
        if (!held_.output)
            return stop(QuotedNameText(createFailedText, request_.outputName));
        if (!files.write(*held_.output, held_.message->header()))
            return stop(writeFailed());

        FileSource source(files, *held_.input, inputSize_, control_);
        platform::ScratchBuffer plain(pieceSize);
        platform::ScratchBuffer encrypted(pieceSize);
        for (;;) {
            const std::optional<std::size_t> count = source.read(plain.span());
            if (!count) {
                if (source.cancelled())
                    return stop(cancelledText);
                return stop(QuotedNameText(readFailedText, request_.inputName));
            }
            if (*count == 0)
                break;
            const std::span<std::uint8_t> out = encrypted.span().first(*count);
            held_.message->write(plain.span().first(*count), out);
            if (!files.write(*held_.output, out))
                return stop(writeFailed());
        }
        held_.input.reset();

        const auto tail = held_.message->finish();
        if (!tail)
            return stop(encryptFailedText, platform::lastError());
        if (!files.write(*held_.output, *tail) || !files.commit(*held_.output))
            return stop(writeFailed());
        return true;
    }

    const SignRequest& request_;
    const platform::PlatformServices& services_;
    const StatusSink& showStatus_;
    const JobControl& control_;
    std::uint64_t inputSize_ = 0;
    Acquired held_;
};

}  // namespace

void SignAndEncrypt(const SignRequest& request, const platform::PlatformServices& services,
                    const StatusSink& showStatus, const JobControl& control)
{
    SignOperation(request, services, showStatus, control).run();
}

}  // namespace korvelin::core
