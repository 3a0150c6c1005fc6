// A fixed ring of 1024 bytes with ever-growing read and write counts: the multipart reader and the
// local HTTP client stage what they receive in it and search it before they consume it.
#ifndef SITETOOLS_CYCLICBUFFER_H
#define SITETOOLS_CYCLICBUFFER_H

#include <stdint.h>

class CyclicBuffer {
public:
    CyclicBuffer();
    virtual ~CyclicBuffer();

    // Bytes buffered, and room left.
    int available() const;
    int freespace() const;
    // The byte at `offset` from the read position (0..255) without consuming it; -1 when the ring
    // does not hold it. A negative offset looks back at consumed bytes the ring still holds.
    int peek(int offset) const;
    // The next byte, consumed; -1 when nothing is buffered.
    int readByte();
    // Store up to n bytes from src + offset (as many as fit) / move up to n buffered bytes to
    // dst + offset; the number moved, 0 when n <= 0 or nothing can move.
    int writeBytes(const char* src, int offset, int n);
    int readBytes(char* dst, int offset, int n);
    // Drops up to n buffered bytes; the number dropped.
    int skip(int n);

protected:
    char* buffer;
    int size;  // a power of two, so that a count masked is an index
    int mask;
    // Counts since construction, never reduced: their difference stays right when they wrap.
    uint32_t readCount;
    uint32_t writeCount;

private:
    CyclicBuffer(const CyclicBuffer&) = delete;
    CyclicBuffer& operator=(const CyclicBuffer&) = delete;
};

#endif
