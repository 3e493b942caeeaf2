// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/secrets/ProcessSecrets.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace korvelin::platform {

// Tries both measures whatever the first one returns; each flag records only its own call's
// success, so a caller can see partial protection.
SecretProtection protectProcessSecrets() noexcept
{
    SecretProtection protection;
    protection.notDumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    const rlimit none{0, 0};
    protection.noCoreFiles = ::setrlimit(RLIMIT_CORE, &none) == 0;
    return protection;
}

}  // namespace korvelin::platform
