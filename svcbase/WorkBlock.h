// A large work buffer in pages of its own, given back to the system when it goes: freed heap
// blocks of this size would stay with the allocator arena of every worker thread that used one.
#ifndef SVCBASE_WORKBLOCK_H
#define SVCBASE_WORKBLOCK_H

#include <stddef.h>

#include "SvcbaseExport.h"

class SVCBASE_EXPORT WorkBlock {
public:
    // Throws std::bad_alloc when no memory is left.
    explicit WorkBlock(size_t size);
    ~WorkBlock();
    char* data() const { return bytes; }
    size_t size() const { return length; }

private:
    WorkBlock(const WorkBlock&) = delete;
    WorkBlock& operator=(const WorkBlock&) = delete;
    char* bytes;
    size_t length;
};

#endif
