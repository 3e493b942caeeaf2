// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The last error of a message call that OpenSSL's CMS code failed, named as the message calls name it.

#include "platform/system/SystemError.h"

namespace korvelin::platform::cms {

// Sets the last error from what OpenSSL reported (a damaged encoding, no matching recipient), or
// `fallback` when the reason is not one we name; OpenSSL's error queue is cleared.
void failWith(ErrorCode fallback);

}  // namespace korvelin::platform::cms
