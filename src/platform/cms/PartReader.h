// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads the parts of a message that are held whole beside its content, each within its bound and
// all of them within the bound of the whole message (see MessageBounds.h).

#include "platform/cms/BerReader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvelin::platform::cms {

class PartReader {
public:
    enum class Part {
        digestAlgorithms,       // SET OF AlgorithmIdentifier
        originatorInfo,         // [0] { [0] certificates OPTIONAL, [1] crls OPTIONAL }
        recipients,             // SET OF RecipientInfo
        certificates,           // [0] SET OF CertificateChoices
        revocationLists,        // [1] SET OF RevocationInfoChoice
        signers,                // SET OF SignerInfo, with the attributes of each
        unprotectedAttributes,  // [1] SET OF Attribute
    };

    explicit PartReader(BerReader& reader) : reader_(reader) {}

    // Appends the next element, that part, to `raw`. False when it is malformed or, with
    // exceeded(), when it holds more than its bound allows.
    bool read(Part part, std::vector<std::uint8_t>& raw);
    bool exceeded() const { return exceeded_; }

private:
    BerReader& reader_;
    std::size_t usedBytes_ = 0;
    std::size_t usedElements_ = 0;
    bool exceeded_ = false;
};

}  // namespace korvelin::platform::cms
