#pragma once

// Prepares a demo in a directory of its own, to try both jobs at once: certificate stores with a
// GOST test CA, your certificate with its private key and a correspondent's certificate, both
// carrying the ЛРД attributes; a sample file to sign; and a file received from the correspondent,
// signed by them and encrypted for you, holding a ZIP archive with a Russian protocol page.
// Keys are made at that moment; the correspondent's private key is never written anywhere.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace korvelin::core {

class DemoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A certificate of the demo as the certificate list shows it.
struct DemoCertificate {
    std::string store;
    std::string subject;
    std::string issuer;
    std::string serial;
};

struct DemoHome {
    std::filesystem::path dataHome;    // the value for XDG_DATA_HOME
    std::filesystem::path storesRoot;  // dataHome/korvelin/stores
    DemoCertificate authority;         // in Root
    DemoCertificate yours;             // in My, with its private key
    DemoCertificate correspondent;     // in AddressBook
    std::filesystem::path sampleInput;
    std::filesystem::path received;
};

// Fills `directory`, which must not exist or be empty, and names what it holds. On failure throws
// DemoError and leaves the directory as it found it.
DemoHome PrepareDemo(const std::filesystem::path& directory);

}  // namespace korvelin::core
