// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/OpenSslPeer.h"

#include "platform/openssl/EngineRegistry.h"

#include <fstream>
#include <sstream>

namespace korvelin::test {

OpenSslPeer::OpenSslPeer() : configuration_(scratch_ / "openssl.cnf")
{
    const auto engine = platform::EngineRegistry::systemEngineDirectory() / "gost.so";
    write("openssl.cnf", "openssl_conf = peer\n"
                         "[peer]\nengines = engines\n"
                         "[engines]\ngost = gost\n"
                         "[gost]\nengine_id = gost\ndynamic_path = "
                             + engine.string() + "\ndefault_algorithms = ALL\n");
}

ProcessResult OpenSslPeer::run(const std::vector<std::string>& arguments, const std::string& input) const
{
    return runProcess("/usr/bin/openssl", arguments, input, {{"OPENSSL_CONF", configuration_.string()}});
}

std::filesystem::path OpenSslPeer::write(const std::string& name, const std::string& content) const
{
    const auto path = scratch_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace korvelin::test
