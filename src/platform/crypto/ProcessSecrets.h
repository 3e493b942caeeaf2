// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeps the keys and passwords a process holds out of core dumps and, where the system allows,
// out of swap. Both programs call it first thing.

namespace korvelin::platform {

// What protectProcessSecrets achieved.
struct SecretProtection {
    bool notDumpable = false;   // the process writes no core dump and cannot be attached to
    bool noCoreFiles = false;   // its core file limit is zero, soft and hard
    bool lockedKeyHeap = false; // OpenSSL keeps private key numbers on a locked heap of its own
};

SecretProtection protectProcessSecrets() noexcept;

}  // namespace korvelin::platform
