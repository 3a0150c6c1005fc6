#include "MultipartHandler.h"

#include <string.h>

namespace {

const int CHUNK_SIZE = 1024;
// The empty line that ends a part's header block.
const char META_END[] = "\r\n\r\n";
const int META_END_LENGTH = 4;

// For each prefix of the pattern, the length of its longest proper prefix that is also its
// suffix: the search then never looks at a byte twice, and still tries every start position.
void buildPrefixTable(const char* pattern, int length, std::vector<int>* table) {
    table->assign(static_cast<size_t>(length > 0 ? length : 0), 0);
    int k = 0;
    for (int i = 1; i < length; ++i) {
        while (k > 0 && pattern[i] != pattern[k]) k = (*table)[static_cast<size_t>(k - 1)];
        if (pattern[i] == pattern[k]) ++k;
        (*table)[static_cast<size_t>(i)] = k;
    }
}

}  // namespace

MultipartHandler::MultipartHandler(std::istream* in, unsigned length, const char* boundaryText)
    : metaEnd(false),
      dataEnd(false),
      formEnd(false),
      boundary(boundaryText),
      boundaryLength(boundaryText ? static_cast<int>(strlen(boundaryText)) : 0),
      delimiter(nullptr),
      delimiterLength(0),
      input(in),
      remaining(length),
      chunk(new char[CHUNK_SIZE]),
      chunkOffset(0),
      chunkLength(0),
      usable(false) {
    // Longer boundaries cannot be held in the ring with what is read around them: refused here,
    // so that no reader waits for a match that cannot come.
    usable = boundaryLength > 0 && boundaryLength <= MAX_BOUNDARY_LENGTH;
    if (!usable) boundaryLength = 0;
    delimiterLength = boundaryLength + 2;
    delimiter = new char[static_cast<size_t>(delimiterLength) + 1];
    delimiter[0] = '\r';
    delimiter[1] = '\n';
    if (boundaryLength > 0) memcpy(delimiter + 2, boundary, static_cast<size_t>(boundaryLength));
    delimiter[delimiterLength] = '\0';
    buildPrefixTable(boundary, boundaryLength, &boundaryTable);
    buildPrefixTable(delimiter, delimiterLength, &delimiterTable);
    buildPrefixTable(META_END, META_END_LENGTH, &metaTable);
}

MultipartHandler::~MultipartHandler() {
    delete[] chunk;
    delete[] delimiter;
}

bool MultipartHandler::isInputEnd() const {
    return chunkOffset == chunkLength && (input == nullptr || !input->good() || remaining == 0);
}

int MultipartHandler::fillCyclicBuffer() {
    if (chunkOffset == chunkLength && input != nullptr && input->good() && remaining > 0) {
        // Never past the announced length: what follows the body is not the body's.
        const unsigned want = remaining < static_cast<unsigned>(CHUNK_SIZE) ? remaining : CHUNK_SIZE;
        input->read(chunk, static_cast<std::streamsize>(want));
        chunkLength = static_cast<int>(input->gcount());
        chunkOffset = 0;
        remaining -= static_cast<unsigned>(chunkLength);
    }
    const int moved = writeBytes(chunk, chunkOffset, chunkLength - chunkOffset);
    chunkOffset += moved;
    return moved;
}

const std::vector<int>& MultipartHandler::prefixTable(const char* pattern, int length, std::vector<int>* scratch) {
    if (pattern == boundary && length == boundaryLength) return boundaryTable;
    if (pattern == delimiter && length == delimiterLength) return delimiterTable;
    if (pattern == META_END && length == META_END_LENGTH) return metaTable;
    buildPrefixTable(pattern, length, scratch);
    return *scratch;
}

int MultipartHandler::findBoundary(const char* pattern, int length) {
    if (pattern == nullptr || length <= 0) return -1;
    std::vector<int> scratch;
    const std::vector<int>& table = prefixTable(pattern, length, &scratch);
    const int buffered = available();
    const int start = static_cast<int>(readCount & static_cast<uint32_t>(mask));
    // The buffered bytes lie in at most two runs of the storage: up to its end, then from its start.
    const int firstRun = buffered < size - start ? buffered : size - start;
    const struct {
        const char* bytes;
        int count;
    } runs[2] = {{buffer + start, firstRun}, {buffer, buffered - firstRun}};
    int matched = 0;
    int offset = 0;  // of runs[r].bytes[0] from the read position
    for (const auto& run : runs) {
        for (int i = 0; i < run.count; ++i) {
            if (matched == 0) {
                // Nothing begun: the next possible start is the next copy of the first byte.
                const void* next = memchr(run.bytes + i, pattern[0], static_cast<size_t>(run.count - i));
                if (next == nullptr) break;
                i = static_cast<int>(static_cast<const char*>(next) - run.bytes);
            }
            const char c = run.bytes[i];
            while (matched > 0 && c != pattern[matched]) matched = table[static_cast<size_t>(matched - 1)];
            if (c == pattern[matched]) ++matched;
            if (matched == length) return offset + i + 1 - length;
        }
        offset += run.count;
    }
    // The longest ending of the ring that begins the pattern: it must stay until decided.
    return matched > 0 ? buffered - matched : -1;
}

int MultipartHandler::readUntil(const char* pattern, int length, int skipAfter, bool* endFlag, char* dst, int offset,
                                int n) {
    int sum = 0;
    if (!usable || *endFlag || n <= 0) return 0;
    for (;;) {
        fillCyclicBuffer();
        const int c = findBoundary(pattern, length);
        int limit = n;
        if (c != -1 && c <= n - sum) {
            if (c + length <= available()) {
                sum += readBytes(dst, offset + sum, c);
                skip(skipAfter);
                *endFlag = true;
                return sum;
            }
            // Only the start of the pattern is here: nothing from there on is delivered yet.
            limit = sum + c;
        }
        const int got = readBytes(dst, offset + sum, limit - sum);
        sum += got;
        if (sum == n) return sum;
        if (got == 0 && isInputEnd()) return sum;
    }
}

int MultipartHandler::readData(char* dst, int offset, int n) {
    // The CR LF that begins the delimiter is dropped; the boundary text stays for next().
    return readUntil(delimiter, delimiterLength, 2, &dataEnd, dst, offset, n);
}

int MultipartHandler::readMeta(char* dst, int offset, int n) {
    return readUntil(META_END, META_END_LENGTH, META_END_LENGTH, &metaEnd, dst, offset, n);
}

int MultipartHandler::next() {
    if (!usable || formEnd) return 0;
    for (;;) {
        fillCyclicBuffer();
        const int a = findBoundary(boundary, boundaryLength);
        if (a == -1) {
            skip(available());
            if (isInputEnd()) return 0;
            continue;
        }
        skip(a);
        if (available() < boundaryLength + 2) {
            if (isInputEnd()) {
                skip(available());
                return 0;
            }
            continue;
        }
        const int first = peek(boundaryLength);
        const int second = peek(boundaryLength + 1);
        if (first == '-' && second == '-') {
            // The closing boundary: what follows it is never read.
            formEnd = true;
            skip(available());
            return 0;
        }
        if (first == '\r' && second == '\n') {
            skip(boundaryLength + 2);
            metaEnd = false;
            dataEnd = false;
            return 1;
        }
        // The boundary text inside other bytes: the search goes on from the next byte, so that a
        // real boundary in the same ring is not passed over.
        skip(1);
    }
}
