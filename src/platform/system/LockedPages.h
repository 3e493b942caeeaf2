// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Memory for keys and passwords: pages of their own, kept out of swap where the system allows,
// left out of core dumps, and zeroed before they are given back.

#include <cstddef>

namespace korvelin::platform {

// At least `size` bytes on pages of their own; throws std::bad_alloc when no memory is left. A
// failure to lock them (a low RLIMIT_MEMLOCK) is tolerated: they are still left out of dumps.
void* allocateLockedPages(std::size_t size);
// Zeroes and gives back what allocateLockedPages gave for the same `size`.
void releaseLockedPages(void* memory, std::size_t size) noexcept;

// The allocator of containers that hold secrets.
template <typename T>
struct LockedAllocator {
    using value_type = T;

    LockedAllocator() noexcept = default;
    template <typename U>
    LockedAllocator(const LockedAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count) { return static_cast<T*>(allocateLockedPages(count * sizeof(T))); }
    void deallocate(T* memory, std::size_t count) noexcept { releaseLockedPages(memory, count * sizeof(T)); }

    template <typename U>
    bool operator==(const LockedAllocator<U>&) const noexcept
    {
        return true;
    }
};

}  // namespace korvelin::platform
