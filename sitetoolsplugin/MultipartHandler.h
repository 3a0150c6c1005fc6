// A reader of multipart/form-data request bodies in bounded memory: it pulls the body from its
// stream in chunks of at most CHUNK_SIZE bytes and hands out each part's header block and content
// in pieces. Content is searched and copied straight from the chunk; only what must wait for the
// next chunk to be decided (the start of a delimiter at the chunk's end) and the boundary lines
// themselves go through the ring.
//
// Use: next(); readMeta until isMetaEnd(); readData until isDataEnd(); next() again, until next()
// returns 0. A reader call may deliver fewer bytes than asked for, also 0, without its end flag;
// 0 without the flag while isInputEnd() holds means that the body ended early.
#ifndef SITETOOLS_MULTIPARTHANDLER_H
#define SITETOOLS_MULTIPARTHANDLER_H

#include <stddef.h>

#include <istream>
#include <vector>

#include "CyclicBuffer.h"
#include "WorkBlock.h"

class MultipartHandler : public CyclicBuffer {
public:
    // The longest boundary text ("--" and the parameter) the ring can recognise, with the CR LF
    // before it and the two bytes after it.
    static const int MAX_BOUNDARY_LENGTH = 1020;
    // The most read from the stream at once.
    static const int CHUNK_SIZE = 64 * 1024;

    // `length`: the announced body length; no byte beyond it is read. `boundary` ("--" followed by
    // the Content-Type's boundary parameter) is not copied and must outlive the reader. A boundary
    // that is empty or longer than MAX_BOUNDARY_LENGTH yields no part.
    MultipartHandler(std::istream* input, unsigned length, const char* boundary);
    ~MultipartHandler() override;

    // 1 when a part follows (its header block is next); 0 at the closing boundary (isFormEnd())
    // or when the body ended before another boundary.
    int next();
    // Up to n bytes of the current part's header lines (without the empty line that ends them).
    int readMeta(char* dst, int offset, int n);
    // Up to n bytes of the current part's content.
    int readData(char* dst, int offset, int n);

    bool isMetaEnd() const { return metaEnd; }
    bool isDataEnd() const { return dataEnd; }
    bool isFormEnd() const { return formEnd; }
    // Nothing is staged and the stream can deliver nothing more.
    bool isInputEnd() const;
    // The bytes of the body not handed out yet, staged or still to read: the most the current
    // part can still hold.
    unsigned long long bytesLeft() const;

    // Moves staged input into the ring; the number of bytes moved.
    int fillCyclicBuffer();
    // The offset from the read position of the pattern's first occurrence in the ring; else of
    // the longest ending of the ring that begins the pattern; else -1.
    int findBoundary(const char* pattern, int length);

protected:
    bool metaEnd;
    bool dataEnd;
    bool formEnd;
    const char* boundary;
    int boundaryLength;
    char* delimiter;  // CR LF and the boundary
    int delimiterLength;
    std::istream* input;
    unsigned remaining;  // announced bytes not yet read from input
    WorkBlock chunkBlock;
    char* chunk;
    int chunkOffset;
    int chunkLength;

private:
    MultipartHandler(const MultipartHandler&) = delete;
    MultipartHandler& operator=(const MultipartHandler&) = delete;

    int readUntil(const char* pattern, int length, int skipAfter, bool* endFlag, char* dst, int offset, int n);
    // Reads the next chunk from the stream once the last one is used up; false when none is left.
    bool readChunk();
    const std::vector<int>& prefixTable(const char* pattern, int length, std::vector<int>* scratch);

    bool usable;
    std::vector<int> boundaryTable;
    std::vector<int> delimiterTable;
    std::vector<int> metaTable;
    // Where the last search of the ring stopped: its pattern, the write count it had searched up
    // to and how much of the pattern ended there.
    const char* searchPattern;
    int searchLength;
    uint32_t searchEnd;
    int searchMatched;
};

#endif
