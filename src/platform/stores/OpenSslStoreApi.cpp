// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/stores/OpenSslStoreApi.h"

#include "platform/certificates/CertificateProperties.h"
#include "platform/fs/SmallFile.h"
#include "platform/keys/PasswordPrompt.h"
#include "platform/keys/PrivateKeyFile.h"
#include "platform/openssl/GostEngine.h"
#include "platform/stores/StoreLocation.h"
#include "platform/system/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <iterator>
#include <span>
#include <vector>

namespace korvelin::platform {

namespace {

std::atomic<std::size_t> liveStoreCount{0};

// Files that do not parse are expected here; their errors must not reach later OpenSSL callers.
struct ClearOpenSslErrors {
    ClearOpenSslErrors() = default;
    ClearOpenSslErrors(const ClearOpenSslErrors&) = delete;
    ClearOpenSslErrors& operator=(const ClearOpenSslErrors&) = delete;
    ~ClearOpenSslErrors() { ERR_clear_error(); }
};

using CertificateList = std::vector<std::shared_ptr<StoredCertificate>>;

constexpr const char* certificateExtension = ".cer";
constexpr const char* crlExtension = ".crl";
// Revocation lists of large authorities run to megabytes; they are read only when asked for.
constexpr std::size_t crlFileLimit = 64 * 1024 * 1024;

// A system store's folder, and whether it is refused for its owner or mode.
struct StoreFolder {
    std::filesystem::path directory;
    bool refused = false;
};

// A system store (its directory and certificates) or a collection (its siblings' certificates).
class OpenSslStore final : public CertificateStore {
public:
    OpenSslStore() { ++liveStoreCount; }
    ~OpenSslStore() override { --liveStoreCount; }
    OpenSslStore(const OpenSslStore&) = delete;
    OpenSslStore& operator=(const OpenSslStore&) = delete;

    bool isCollection() const { return !directory.has_value(); }

    // The certificate at enumeration position `position`, or null past the end.
    std::shared_ptr<StoredCertificate> at(std::size_t position) const
    {
        if (!isCollection())
            return position < certificates->size() ? (*certificates)[position] : nullptr;
        for (const auto& sibling : siblings) {
            if (position < sibling->size())
                return (*sibling)[position];
            position -= sibling->size();
        }
        return nullptr;
    }

    std::optional<std::filesystem::path> directory;
    bool refused = false;  // its folder is not read for its owner or mode, nor written
    std::shared_ptr<CertificateList> certificates = std::make_shared<CertificateList>();
    std::vector<std::shared_ptr<const CertificateList>> siblings;
    std::vector<StoreFolder> siblingFolders;  // where the siblings' revocation lists are read from
};

// Whether a store folder or file may be read, as ssh judges its own folder: it is the user's or
// root's, and no one else may write to it.
using TrustCheck = std::function<bool(const std::filesystem::path&, uid_t owner, mode_t mode)>;

bool ownerAndModeTrusted(uid_t owner, mode_t mode)
{
    return (owner == geteuid() || owner == 0) && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

// `directory` and every missing folder above it, made readable by the user alone whatever the umask;
// folders already there are left as they are.
bool createPrivateDirectories(const std::filesystem::path& directory)
{
    struct stat info {};
    if (::stat(directory.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    if (errno != ENOENT)
        return false;
    const std::filesystem::path parent = directory.parent_path();
    if (!parent.empty() && parent != directory && !createPrivateDirectories(parent))
        return false;
    if (::mkdir(directory.c_str(), S_IRWXU) != 0)
        return errno == EEXIST;
    return ::chmod(directory.c_str(), S_IRWXU) == 0;
}

void wipe(std::vector<std::uint8_t>& bytes)
{
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

// The list when `der` holds one DER revocation list and nothing more.
X509CrlPtr parseDerCrl(std::span<const std::uint8_t> der)
{
    const unsigned char* cursor = der.data();
    X509CrlPtr crl(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size())));
    if (crl && cursor != der.data() + der.size())
        return {};
    return crl;
}

X509Ptr parseCertificate(const std::vector<std::uint8_t>& content)
{
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    if (text.find("-----BEGIN ") != std::string_view::npos) {
        BioPtr bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
        return bio ? X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) : X509Ptr();
    }
    const unsigned char* cursor = content.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(content.size())));
    if (certificate && cursor != content.data() + content.size())
        return {};
    return certificate;
}

X509CrlPtr parseCrl(const std::vector<std::uint8_t>& content)
{
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    if (text.find("-----BEGIN ") != std::string_view::npos) {
        BioPtr bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
        return bio ? X509CrlPtr(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)) : X509CrlPtr();
    }
    return parseDerCrl(content);
}

std::vector<std::uint8_t> derOf(X509* certificate)
{
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0)
        return {};
    std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_X509(certificate, &out);
    return der;
}

// Whether the folder may be read; a folder that does not exist is read as empty.
bool folderTrusted(const std::filesystem::path& folder, const TrustCheck& trusted)
{
    struct stat info {};
    return ::stat(folder.c_str(), &info) != 0 || trusted(folder, info.st_uid, info.st_mode);
}

// The regular files of `directory` that end in `extension`, in the byte order of their names;
// names that start with "." are files being written and are left out. A folder that does not exist
// has none; nothing when the folder cannot be listed.
std::optional<std::vector<std::filesystem::path>> storeFiles(const std::filesystem::path& directory,
                                                             std::string_view extension)
{
    std::error_code ec;
    if (!std::filesystem::exists(directory, ec))
        return ec ? std::nullopt : std::optional<std::vector<std::filesystem::path>>(std::in_place);
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& file = it->path();
        if (file.extension() == extension && file.filename().native().front() != '.' && it->is_regular_file(ec))
            files.push_back(file);
    }
    if (ec)
        return std::nullopt;
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
    return files;
}

// Certificate files of `directory` as storeFiles() lists them, leaving out anything that does not
// parse or is not a regular file of at most 1 MiB. Nothing is read from a folder or file that
// `trusted` refuses; `refused` tells whether the folder, the stores' `root` or the program's folder
// above it was.
std::optional<CertificateList> readStoreDirectory(const std::filesystem::path& root,
                                                  const std::filesystem::path& directory, const TrustCheck& trusted,
                                                  bool& refused)
{
    const ClearOpenSslErrors clearErrors;
    refused = !folderTrusted(root.parent_path(), trusted) || !folderTrusted(root, trusted)
              || !folderTrusted(directory, trusted);
    if (refused)
        return CertificateList{};
    const auto files = storeFiles(directory, certificateExtension);
    if (!files)
        return std::nullopt;
    CertificateList list;
    for (const auto& file : *files) {
        const SmallFile content = readSmallFile(file);
        if (content.status != SmallFileStatus::read || !trusted(file, content.owner, content.mode))
            continue;
        X509Ptr certificate = parseCertificate(content.bytes);
        if (certificate)
            list.push_back(std::make_shared<StoredCertificate>(StoredCertificate{std::move(certificate), file}));
    }
    return list;
}

// A file that does not exist yet under a temporary name in `directory`, holding `bytes` with
// permissions `mode`, flushed to disk; empty when any step fails (nothing is left behind then).
std::filesystem::path writeTemporary(const std::filesystem::path& directory, std::span<const std::uint8_t> bytes,
                                     mode_t mode)
{
    std::string pattern = (directory / ".adding-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        return {};
    bool written = fchmod(fd, mode) == 0;
    std::size_t done = 0;
    while (written && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += static_cast<std::size_t>(n);
    }
    written = written && fsync(fd) == 0;
    written = (::close(fd) == 0) && written;
    if (!written) {
        ::unlink(pattern.c_str());
        return {};
    }
    return pattern;
}

// Writes the certificate, and its key file when one is given, into the store's folder: each first
// under a temporary name, then renamed into place, the key before its certificate, so that neither
// a reader nor a failure ever finds a keyed certificate without its key.
CertificateAddition writeCertificate(OpenSslStore& target, X509* certificate,
                                     std::optional<std::span<const std::uint8_t>> keyContent)
{
    const std::filesystem::path& directory = *target.directory;
    const std::vector<std::uint8_t> der = derOf(certificate);
    const std::string baseName = sha1ThumbprintText(der);
    if (baseName.empty() || der.empty())
        return CertificateAddition::writeFailed;
    const std::filesystem::path finalCertificate = directory / (baseName + certificateExtension);
    const std::filesystem::path finalKey = directory / (baseName + ".key");

    std::error_code ec;
    const bool certificatePresent = std::filesystem::exists(finalCertificate, ec);
    if (certificatePresent && keyContent && std::filesystem::exists(finalKey, ec)) {
        SmallFile presentKey = readSmallFile(finalKey);
        const bool same = presentKey.status == SmallFileStatus::read
                          && std::equal(presentKey.bytes.begin(), presentKey.bytes.end(), keyContent->begin(),
                                        keyContent->end());
        wipe(presentKey.bytes);
        return same ? CertificateAddition::alreadyPresent : CertificateAddition::otherKeyPresent;
    }
    if (certificatePresent && !keyContent)
        return CertificateAddition::alreadyPresent;

    if (!createPrivateDirectories(directory))
        return CertificateAddition::writeFailed;

    std::filesystem::path temporaryKey;
    if (keyContent) {
        temporaryKey = writeTemporary(directory, *keyContent, S_IRUSR | S_IWUSR);
        if (temporaryKey.empty())
            return CertificateAddition::writeFailed;
    }
    std::filesystem::path temporaryCertificate;
    if (!certificatePresent) {
        temporaryCertificate = writeTemporary(directory, der, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
        if (temporaryCertificate.empty()) {
            if (!temporaryKey.empty())
                ::unlink(temporaryKey.c_str());
            return CertificateAddition::writeFailed;
        }
    }
    if (!temporaryKey.empty() && ::rename(temporaryKey.c_str(), finalKey.c_str()) != 0) {
        ::unlink(temporaryKey.c_str());
        if (!temporaryCertificate.empty())
            ::unlink(temporaryCertificate.c_str());
        return CertificateAddition::writeFailed;
    }
    if (!temporaryCertificate.empty() && ::rename(temporaryCertificate.c_str(), finalCertificate.c_str()) != 0) {
        ::unlink(temporaryCertificate.c_str());
        if (!temporaryKey.empty())
            ::unlink(finalKey.c_str());
        return CertificateAddition::writeFailed;
    }
    if (certificatePresent)
        return CertificateAddition::keyAdded;
    target.certificates->push_back(
        std::make_shared<StoredCertificate>(StoredCertificate{shareX509(certificate), finalCertificate}));
    return CertificateAddition::added;
}

// The revocation lists of a store folder as storeFiles() lists them, leaving out anything that does
// not parse or is not a regular file within the limit, and every file that `trusted` refuses.
std::optional<std::vector<StoredCrl>> readCrls(const StoreFolder& folder, const TrustCheck& trusted)
{
    const ClearOpenSslErrors clearErrors;
    if (folder.refused)
        return std::vector<StoredCrl>{};
    const auto files = storeFiles(folder.directory, crlExtension);
    if (!files)
        return std::nullopt;
    std::vector<StoredCrl> crls;
    for (const auto& file : *files) {
        const SmallFile content = readSmallFile(file, crlFileLimit);
        if (content.status != SmallFileStatus::read || !trusted(file, content.owner, content.mode))
            continue;
        if (X509CrlPtr crl = parseCrl(content.bytes))
            crls.push_back(StoredCrl{std::move(crl), file});
    }
    return crls;
}

// Writes the list into the store's folder under the digest of its encoding, first under a
// temporary name, then renamed into place; the same list again finds its file there.
CrlAddition writeCrl(const std::filesystem::path& directory, std::span<const std::uint8_t> der)
{
    const std::string baseName = sha1ThumbprintText(der);
    if (baseName.empty())
        return CrlAddition::writeFailed;
    const std::filesystem::path finalCrl = directory / (baseName + crlExtension);
    std::error_code ec;
    if (std::filesystem::exists(finalCrl, ec))
        return CrlAddition::alreadyPresent;
    if (!createPrivateDirectories(directory))
        return CrlAddition::writeFailed;
    const std::filesystem::path temporary = writeTemporary(directory, der, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    if (temporary.empty())
        return CrlAddition::writeFailed;
    if (::rename(temporary.c_str(), finalCrl.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return CrlAddition::writeFailed;
    }
    return CrlAddition::added;
}

// Names the key to the user when its password is asked for.
KeyOwner keyOwnerOf(const X509* certificate)
{
    return {platform::nameToString(X509_get_subject_name(certificate), NameForm::x500, nameBufferCharacters).text,
            serialNumberOf(certificate), {}};
}

}  // namespace

OpenSslStoreApi::OpenSslStoreApi()
{
    GostEngine::activate();
}

OpenSslStoreApi::OpenSslStoreApi(std::filesystem::path root) : fixedRoot_(std::move(root))
{
    GostEngine::activate();
}

std::filesystem::path OpenSslStoreApi::root() const
{
    return fixedRoot_ ? *fixedRoot_ : userStoresRoot();
}

void OpenSslStoreApi::setUnsafePathSink(UnsafePathSink sink)
{
    unsafeSink_ = std::move(sink);
    reported_.clear();
}

bool OpenSslStoreApi::trusted(const std::filesystem::path& path, uid_t owner, mode_t mode)
{
    if (ownerAndModeTrusted(owner, mode))
        return true;
    if (unsafeSink_ && reported_.insert(path).second)
        unsafeSink_(UnsafeStorePath{path, owner != geteuid() && owner != 0});
    return false;
}

std::size_t OpenSslStoreApi::liveStores() noexcept
{
    return liveStoreCount;
}

std::size_t OpenSslStoreApi::liveCertificates() noexcept
{
    return CertificateContext::live();
}

StoreHandle OpenSslStoreApi::openCollection()
{
    return makeStoreHandle(std::make_unique<OpenSslStore>());
}

StoreHandle OpenSslStoreApi::openSystemStore(std::string_view name)
{
    const auto directory = storeDirectory(root(), name);
    if (!directory) {
        setLastError(error::invalidParameter);
        return {};
    }
    const TrustCheck trust = [this](const std::filesystem::path& path, uid_t owner, mode_t mode) {
        return trusted(path, owner, mode);
    };
    bool refused = false;
    auto certificates = readStoreDirectory(root(), *directory, trust, refused);
    if (!certificates) {
        setLastError(error::accessDenied);
        return {};
    }
    auto store = std::make_unique<OpenSslStore>();
    store->directory = *directory;
    store->refused = refused;
    *store->certificates = std::move(*certificates);
    return makeStoreHandle(std::move(store));
}

bool OpenSslStoreApi::addStoreToCollection(CertificateStore& collection, CertificateStore& sibling)
{
    auto* target = dynamic_cast<OpenSslStore*>(&collection);
    auto* added = dynamic_cast<OpenSslStore*>(&sibling);
    if (target == nullptr || added == nullptr || !target->isCollection() || added->isCollection()) {
        setLastError(error::invalidParameter);
        return false;
    }
    target->siblings.push_back(added->certificates);
    target->siblingFolders.push_back(StoreFolder{*added->directory, added->refused});
    return true;
}

CertificateHandle OpenSslStoreApi::enumCertificates(CertificateStore& store, CertificateHandle previous)
{
    auto* own = dynamic_cast<OpenSslStore*>(&store);
    if (own == nullptr) {
        setLastError(error::invalidHandle);
        return {};
    }
    std::size_t position = previous ? previous->position() + 1 : 0;
    previous.reset();
    for (;; ++position) {
        std::shared_ptr<StoredCertificate> stored = own->at(position);
        if (!stored) {
            setLastError(error::notFound);
            return {};
        }
        if (!stored->deleted)
            return makeCertificateHandle(std::make_unique<CertificateContext>(std::move(stored), position));
    }
}

CertificateHandle OpenSslStoreApi::duplicateCertificate(const CertificateContext& certificate)
{
    return makeCertificateHandle(certificate.duplicate());
}

NameString OpenSslStoreApi::nameToString(const CertificateContext& certificate, NameField field, NameForm form,
                                         std::size_t bufferCharacters)
{
    const X509_NAME* name = field == NameField::subject ? X509_get_subject_name(certificate.x509())
                                                        : X509_get_issuer_name(certificate.x509());
    return platform::nameToString(name, form, bufferCharacters);
}

bool OpenSslStoreApi::compareIntegerBlob(const IntegerBlob& first, const IntegerBlob& second)
{
    return compareIntegerBlobs(first, second);
}

CertificateAddition OpenSslStoreApi::addCertificateContext(CertificateStore& store, const CertificateContext& certificate,
                                                           std::optional<std::span<const std::uint8_t>> privateKey)
{
    auto* target = dynamic_cast<OpenSslStore*>(&store);
    if (target == nullptr || target->isCollection()) {
        setLastError(error::invalidParameter);
        return CertificateAddition::writeFailed;
    }
    if (target->refused) {
        setLastError(error::accessDenied);
        return CertificateAddition::writeFailed;
    }
    return writeCertificate(*target, certificate.x509(), privateKey);
}

bool OpenSslStoreApi::deleteCertificate(CertificateHandle certificate)
{
    if (!certificate) {
        setLastError(error::invalidParameter);
        return false;
    }
    // The certificate goes first: a key is never removed while its certificate stays.
    if (::unlink(certificate->file().c_str()) != 0 && errno != ENOENT) {
        setLastError(error::accessDenied);
        return false;
    }
    certificate->markDeleted();
    if (::unlink(certificate->keyFile().c_str()) != 0 && errno != ENOENT) {
        setLastError(error::accessDenied);
        return false;
    }
    return true;
}

bool OpenSslStoreApi::deletePrivateKey(const CertificateContext& certificate)
{
    if (::unlink(certificate.keyFile().c_str()) != 0 && errno != ENOENT) {
        setLastError(error::accessDenied);
        return false;
    }
    return true;
}

CrlAddition OpenSslStoreApi::addEncodedCrl(CertificateStore& store, std::span<const std::uint8_t> encoded)
{
    const ClearOpenSslErrors clearErrors;
    auto* target = dynamic_cast<OpenSslStore*>(&store);
    if (target == nullptr || target->isCollection()) {
        setLastError(error::invalidParameter);
        return CrlAddition::writeFailed;
    }
    if (!parseDerCrl(encoded)) {
        setLastError(error::badEncode);
        return CrlAddition::notACrl;
    }
    if (target->refused) {
        setLastError(error::accessDenied);
        return CrlAddition::writeFailed;
    }
    const CrlAddition addition = writeCrl(*target->directory, encoded);
    if (addition == CrlAddition::writeFailed)
        setLastError(error::accessDenied);
    return addition;
}

std::vector<StoredCrl> OpenSslStoreApi::enumCrls(CertificateStore& store)
{
    auto* own = dynamic_cast<OpenSslStore*>(&store);
    if (own == nullptr) {
        setLastError(error::invalidHandle);
        return {};
    }
    const TrustCheck trust = [this](const std::filesystem::path& path, uid_t owner, mode_t mode) {
        return trusted(path, owner, mode);
    };
    const std::vector<StoreFolder> folders
        = own->isCollection() ? own->siblingFolders : std::vector<StoreFolder>{{*own->directory, own->refused}};
    std::vector<StoredCrl> crls;
    for (const StoreFolder& folder : folders) {
        auto read = readCrls(folder, trust);
        if (!read) {
            setLastError(error::accessDenied);
            return {};
        }
        std::move(read->begin(), read->end(), std::back_inserter(crls));
    }
    return crls;
}

bool OpenSslStoreApi::deleteCrl(const StoredCrl& crl)
{
    if (crl.file.empty() || crl.file.extension() != crlExtension) {
        setLastError(error::invalidParameter);
        return false;
    }
    if (::unlink(crl.file.c_str()) != 0 && errno != ENOENT) {
        setLastError(error::accessDenied);
        return false;
    }
    return true;
}

bool OpenSslStoreApi::hasPrivateKey(const CertificateContext& certificate)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(certificate.keyFile(), ec);
}

EvpPkeyPtr OpenSslStoreApi::acquirePrivateKey(const CertificateContext& certificate)
{
    const ClearOpenSslErrors clearErrors;
    // A key file that is no regular file of at most 1 MiB counts as no key at all, as does one of
    // another user's.
    SmallFile content = readSmallFile(certificate.keyFile());
    if (content.status != SmallFileStatus::read) {
        setLastError(content.status == SmallFileStatus::unreadable ? error::accessDenied : error::noKeyProperty);
        return {};
    }
    if (!trusted(certificate.keyFile(), content.owner, content.mode)) {
        wipe(content.bytes);
        setLastError(error::noKeyProperty);
        return {};
    }
    // A key others may read is used (it may be protected by its password), and the user is told.
    if ((content.mode & (S_IRGRP | S_IROTH)) != 0 && unsafeSink_ && reported_.insert(certificate.keyFile()).second)
        unsafeSink_(UnsafeStorePath{certificate.keyFile(), false, true});
    PrivateKeyRead key = readPrivateKey(content.bytes, prompt_, keyOwnerOf(certificate.x509()));
    wipe(content.bytes);
    switch (key.status) {
    case KeyFileStatus::read:
        break;
    case KeyFileStatus::notAPrivateKey:
        setLastError(error::badEncode);
        return {};
    case KeyFileStatus::noPassword:
        setLastError(error::cancelled);
        return {};
    case KeyFileStatus::wrongPassword:
        setLastError(error::wrongPassword);
        return {};
    case KeyFileStatus::tooMuchWork:
        setLastError(error::badData);
        return {};
    }
    if (X509_check_private_key(certificate.x509(), key.key.get()) != 1) {
        setLastError(error::badKeyset);
        return {};
    }
    return std::move(key.key);
}

void OpenSslStoreApi::closeStore(CertificateStore* store, std::uint32_t /*flags*/) noexcept
{
    std::unique_ptr<CertificateStore> owned(store);
}

void OpenSslStoreApi::freeCertificate(CertificateContext* certificate) noexcept
{
    std::unique_ptr<CertificateContext> owned(certificate);
}

}  // namespace korvelin::platform
