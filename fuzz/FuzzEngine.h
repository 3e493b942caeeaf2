// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The GOST engine every fuzz target works with: activated once, or the run stops with a clear message.

#include <openssl/obj_mac.h>
#include <openssl/types.h>

namespace korvelin::fuzz {

// The activated GOST engine. When none is installed, says so on stderr and aborts the run.
ENGINE* gostEngine();

// The engine's cipher `nid`, GOST 28147-89 unless told otherwise; null when the engine has no such cipher.
const EVP_CIPHER* gostEngineCipher(int nid = NID_id_Gost28147_89);

}  // namespace korvelin::fuzz
