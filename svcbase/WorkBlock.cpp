/*
 * Maps private anonymous pages, zero-filled by the kernel, for one buffer and unmaps them with the
 * same length.
 */
#include "WorkBlock.h"

#include <sys/mman.h>

#include <new>

WorkBlock::WorkBlock(size_t size) : bytes(nullptr), length(size) {
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A size of zero ends here too, since mmap refuses it.
    if (pages == MAP_FAILED) throw std::bad_alloc();
    bytes = static_cast<char*>(pages);
}

WorkBlock::~WorkBlock() { munmap(bytes, length); }
