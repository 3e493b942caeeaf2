// korvelin-cli: the program's operations for scripts.

#include "cli/CommandLine.h"

#include <iostream>

int main(int argc, char* argv[])
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return korvelin::cli::runCommandLine(arguments, korvelin::platform::systemServices(), std::cout, std::cerr);
}
