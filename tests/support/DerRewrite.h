// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Rewrites one element deep inside a DER encoding, as a damaged or forged message would hold it,
// with the lengths of every element around it made to fit.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace korvelin::test {

// `path` gives the index of the child at each level, counted among the elements of a constructed
// element's content or, for a primitive one (an OCTET STRING that holds DER), of its content read
// as DER. `change` gets the whole encoding of the element at the end of the path and gives what
// stands in its place: another element, several, or nothing to remove it.
std::string rewriteDer(const std::string& der, const std::vector<std::size_t>& path,
                       const std::function<std::string(const std::string& element)>& change);

// The whole encoding of the element at `path`.
std::string derAt(const std::string& der, const std::vector<std::size_t>& path);

// An element of `tag` around `content`, and the content of an element.
std::string derElement(unsigned char tag, const std::string& content);
std::string derContent(const std::string& element);

}  // namespace korvelin::test
