#pragma once

// Overwrites key material in a way the compiler does not drop as a dead store.

#include <cstddef>

namespace korvelin::gost {

inline void secureWipe(void* memory, std::size_t size)
{
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(memory);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

} // namespace korvelin::gost
