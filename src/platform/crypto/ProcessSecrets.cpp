// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/crypto/ProcessSecrets.h"

#include <openssl/crypto.h>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace korvelin::platform {

namespace {

// Room for the private keys of one job and their intermediate numbers; beyond it OpenSSL falls
// back to its ordinary heap.
constexpr std::size_t keyHeapBytes = 64 * 1024;
constexpr std::size_t keyHeapSmallest = 16;

}  // namespace

SecretProtection protectProcessSecrets() noexcept
{
    SecretProtection protection;
    protection.notDumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    const rlimit none{0, 0};
    protection.noCoreFiles = ::setrlimit(RLIMIT_CORE, &none) == 0;
    // 1: the heap is locked; 2: it exists but could not be locked (a low RLIMIT_MEMLOCK).
    protection.lockedKeyHeap = CRYPTO_secure_malloc_initialized() == 1
                               || CRYPTO_secure_malloc_init(keyHeapBytes, keyHeapSmallest) == 1;
    return protection;
}

}  // namespace korvelin::platform
