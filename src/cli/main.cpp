// SPDX-License-Identifier: GPL-3.0-or-later
// korvelin-cli: the program's operations for scripts.

#include "cli/CommandLine.h"
#include "cli/TerminalText.h"
#include "cli/Translation.h"
#include "platform/secrets/ProcessSecrets.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

namespace {

int reportFailure(const std::string& reason)
{
    std::cerr << "korvelin-cli: " << korvelin::cli::terminalText(reason) << std::endl;
    return korvelin::cli::exitCode::failure;
}

}  // namespace

int main(int argc, char* argv[])
{
    korvelin::platform::protectProcessSecrets();
    korvelin::cli::chooseLanguage();
    int status = korvelin::cli::exitCode::failure;
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        status = korvelin::cli::runCommandLine(arguments, korvelin::platform::systemServices(), std::cout, std::cerr);
    } catch (const std::exception& error) {
        return reportFailure(error.what());
    } catch (...) {
        return reportFailure(korvelin::cli::tr("unexpected error"));
    }
    // What a command printed counts only once it has reached standard output.
    errno = 0;
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    const bool written = static_cast<bool>(std::cout) && flushed && std::ferror(stdout) == 0;
    if (!written) {
        const int error = errno;
        reportFailure(error != 0 ? korvelin::cli::fill(korvelin::cli::tr("cannot write to standard output: %1"),
                                                       {std::strerror(error)})
                                 : std::string(korvelin::cli::tr("cannot write to standard output")));
        return status != korvelin::cli::exitCode::success ? status : korvelin::cli::exitCode::inputOutput;
    }
    return status;
}
