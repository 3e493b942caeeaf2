// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeps the keys and passwords a process holds out of core dumps. Both programs call it first
// thing. (OpenSSL's locked "secure heap" is not used: the GOST engine, encoding a private key, gives
// memory of that heap back to the ordinary one, which aborts the program.)

namespace korvelin::platform {

// What protectProcessSecrets achieved.
struct SecretProtection {
    bool notDumpable = false;   // the process writes no core dump and cannot be attached to
    bool noCoreFiles = false;   // its core file limit is zero, soft and hard
};

SecretProtection protectProcessSecrets() noexcept;

}  // namespace korvelin::platform
