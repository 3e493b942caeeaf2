// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cms/ContentDigest.h"

#include "platform/gost/Gost3411_94.h"
#include "platform/gost/Streebog.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <string>

namespace korvelin::platform::cms {

namespace {

class OwnGost94Digest final : public ContentDigest {
public:
    void update(std::span<const std::uint8_t> data) override { hash_.update(data); }
    std::vector<std::uint8_t> final() override
    {
        const gost::Digest digest = hash_.final();
        return {digest.begin(), digest.end()};
    }

private:
    gost::Gost3411_94 hash_;
};

class OwnStreebogDigest final : public ContentDigest {
public:
    explicit OwnStreebogDigest(gost::StreebogSize size) : hash_(size) {}

    void update(std::span<const std::uint8_t> data) override { hash_.update(data); }
    std::vector<std::uint8_t> final() override
    {
        std::vector<std::uint8_t> digest(hash_.digestSize());
        hash_.final(digest);
        return digest;
    }

private:
    gost::Streebog hash_;
};

class OpenSslDigest final : public ContentDigest {
public:
    explicit OpenSslDigest(const EVP_MD* md) : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_.get(), md, nullptr); }

    void update(std::span<const std::uint8_t> data) override { EVP_DigestUpdate(context_.get(), data.data(), data.size()); }
    std::vector<std::uint8_t> final() override
    {
        std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1)
            length = 0;
        digest.resize(length);
        return digest;
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context_;
};

}  // namespace

std::unique_ptr<ContentDigest> ContentDigest::forAlgorithm(std::string_view dottedOid)
{
    if (dottedOid == gostR3411_94)
        return std::make_unique<OwnGost94Digest>();
    if (dottedOid == gostR3411_2012_256)
        return std::make_unique<OwnStreebogDigest>(gost::StreebogSize::bits256);
    if (dottedOid == gostR3411_2012_512)
        return std::make_unique<OwnStreebogDigest>(gost::StreebogSize::bits512);
    const std::string oid(dottedOid);
    const EVP_MD* md = EVP_get_digestbynid(OBJ_txt2nid(oid.c_str()));
    if (md == nullptr)
        return nullptr;
    return std::make_unique<OpenSslDigest>(md);
}

}  // namespace korvelin::platform::cms
