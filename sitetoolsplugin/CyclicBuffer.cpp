/*
 * Moves bytes through a ring in first-in, first-out order. Writes advance writeCount, reads and
 * skips advance readCount; the difference is the fill level, and a masked count is the index.
 * Transfers are cut to what fits or is buffered, so the returned number tells how far they got.
 */
#include "CyclicBuffer.h"

#include <string.h>

namespace {
const int CAPACITY = 1024;

int smaller(int a, int b) { return a < b ? a : b; }
}  // namespace

CyclicBuffer::CyclicBuffer()
    : buffer(new char[CAPACITY]), size(CAPACITY), mask(CAPACITY - 1), readCount(0), writeCount(0) {}

CyclicBuffer::~CyclicBuffer() { delete[] buffer; }

// Unsigned subtraction survives wrapping: writeCount 5 and readCount 4294967290 give 11.
int CyclicBuffer::available() const { return static_cast<int>(writeCount - readCount); }

int CyclicBuffer::freespace() const { return size - available(); }

int CyclicBuffer::peek(int offset) const {
    if (offset >= available()) return -1;
    if (offset < 0) {
        // Only bytes that were consumed and not yet overwritten can be looked back at.
        const uint32_t back = static_cast<uint32_t>(-static_cast<int64_t>(offset));
        // With 1022 bytes buffered only 2 consumed ones can remain, so offset -3 gives -1; the
        // second test rejects positions before the first byte.
        if (offset < available() - size || back > readCount) return -1;
    }
    // The cast keeps a byte of 0xFF at 255, distinct from the -1 result.
    return static_cast<unsigned char>(buffer[(readCount + static_cast<uint32_t>(offset)) & static_cast<uint32_t>(mask)]);
}

int CyclicBuffer::readByte() {
    if (available() == 0) return -1;
    const int c = peek(0);
    ++readCount;
    return c;
}

int CyclicBuffer::writeBytes(const char* src, int offset, int n) {
    n = smaller(n, freespace());
    if (n <= 0) return 0;
    const int start = static_cast<int>(writeCount & static_cast<uint32_t>(mask));
    // A run crossing the end is split: start 1000 and n 100 copy 24 bytes here, then 76 to index
    // 0.
    const int first = smaller(n, size - start);
    memcpy(buffer + start, src + offset, first);
    if (n > first) memcpy(buffer, src + offset + first, n - first);
    writeCount += static_cast<uint32_t>(n);
    return n;
}

int CyclicBuffer::readBytes(char* dst, int offset, int n) {
    n = smaller(n, available());
    if (n <= 0) return 0;
    const int start = static_cast<int>(readCount & static_cast<uint32_t>(mask));
    const int first = smaller(n, size - start);
    memcpy(dst + offset, buffer + start, first);
    if (n > first) memcpy(dst + offset + first, buffer, n - first);
    readCount += static_cast<uint32_t>(n);
    return n;
}

int CyclicBuffer::skip(int n) {
    n = smaller(n, available());
    if (n <= 0) return 0;
    readCount += static_cast<uint32_t>(n);
    return n;
}
