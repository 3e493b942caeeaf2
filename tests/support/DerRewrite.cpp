// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/DerRewrite.h"

#include <span>
#include <stdexcept>
#include <vector>

namespace korvelin::test {

namespace {

struct Extent {
    std::size_t headerSize = 0;
    std::size_t contentSize = 0;
};

Extent extentAt(const std::string& der, std::size_t offset)
{
    if (offset + 2 > der.size())
        throw std::runtime_error("DER cut short");
    Extent extent{2, static_cast<unsigned char>(der[offset + 1])};
    if ((extent.contentSize & 0x80) != 0) {
        const std::size_t count = extent.contentSize & 0x7F;
        if (count == 0 || count > 4 || offset + 2 + count > der.size())
            throw std::runtime_error("no definite DER length");
        extent.contentSize = 0;
        for (std::size_t i = 0; i < count; ++i)
            extent.contentSize = extent.contentSize << 8 | static_cast<unsigned char>(der[offset + 2 + i]);
        extent.headerSize += count;
    }
    if (offset + extent.headerSize + extent.contentSize > der.size())
        throw std::runtime_error("DER element beyond the data");
    return extent;
}

// The elements that follow one another in `content`.
std::vector<std::string> elementsOf(const std::string& content)
{
    std::vector<std::string> elements;
    for (std::size_t at = 0; at < content.size();) {
        const Extent extent = extentAt(content, at);
        elements.push_back(content.substr(at, extent.headerSize + extent.contentSize));
        at += extent.headerSize + extent.contentSize;
    }
    return elements;
}

std::string rewritten(const std::string& element, std::span<const std::size_t> path,
                      const std::function<std::string(const std::string&)>& change)
{
    if (path.empty())
        return change(element);
    std::vector<std::string> children = elementsOf(derContent(element));
    if (path.front() >= children.size())
        throw std::runtime_error("no such DER element");
    children[path.front()] = rewritten(children[path.front()], path.subspan(1), change);
    std::string content;
    for (const std::string& child : children)
        content += child;
    return derElement(static_cast<unsigned char>(element.at(0)), content);
}

}  // namespace

std::string rewriteDer(const std::string& der, const std::vector<std::size_t>& path,
                       const std::function<std::string(const std::string& element)>& change)
{
    return rewritten(der.substr(0, extentAt(der, 0).headerSize + extentAt(der, 0).contentSize),
                     std::span(path), change);
}

std::string derAt(const std::string& der, const std::vector<std::size_t>& path)
{
    std::string found;
    rewriteDer(der, path, [&found](const std::string& element) {
        found = element;
        return element;
    });
    return found;
}

std::string derElement(unsigned char tag, const std::string& content)
{
    std::string element(1, static_cast<char>(tag));
    if (content.size() < 0x80) {
        element += static_cast<char>(content.size());
    } else {
        std::string octets;
        for (std::size_t rest = content.size(); rest > 0; rest >>= 8)
            octets.insert(octets.begin(), static_cast<char>(rest & 0xFF));
        element += static_cast<char>(0x80 | octets.size());
        element += octets;
    }
    return element + content;
}

std::string derContent(const std::string& element)
{
    return element.substr(extentAt(element, 0).headerSize, extentAt(element, 0).contentSize);
}

}  // namespace korvelin::test
