#pragma once

// The portable substitution tables of a set of boxes, expanded once per distinct set and kept for
// the life of the process.

#include "platform/gost/BlockKernels.h"

#include <cstdint>

namespace korvelin::gost {

const std::uint32_t (*sharedTables(const SubstitutionBoxes& sboxes))[256];

} // namespace korvelin::gost
