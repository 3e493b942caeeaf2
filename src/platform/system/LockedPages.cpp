// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system/LockedPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace korvelin::platform {

namespace {

std::size_t pagesFor(std::size_t size)
{
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t wanted = size == 0 ? 1 : size;
    return (wanted + page - 1) / page * page;
}

}  // namespace

void* allocateLockedPages(std::size_t size)
{
    const std::size_t length = pagesFor(size);
    void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    ::madvise(memory, length, MADV_DONTDUMP);
    ::mlock(memory, length);
    return memory;
}

void releaseLockedPages(void* memory, std::size_t size) noexcept
{
    if (memory == nullptr)
        return;
    const std::size_t length = pagesFor(size);
    ::explicit_bzero(memory, length);
    ::munlock(memory, length);
    ::munmap(memory, length);
}

}  // namespace korvelin::platform
