#include "MultipartHandler.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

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

// The first start in [from, lastStart] whose byte is `first` and whose byte `span - 1` further on
// is `last`, or -1. On arbitrary data about one start in 65536 is such a candidate, where one in
// 256 begins with a given byte; they are looked for 32 starts at a time where the machine can.
int nextCandidate(const char* bytes, int from, int lastStart, char first, char last, int span) {
    int j = from;
#if defined(__SSE2__)
    const __m128i f = _mm_set1_epi8(first);
    const __m128i l = _mm_set1_epi8(last);
    const auto maskAt = [&](int k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k + span - 1));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, f), _mm_cmpeq_epi8(b, l))));
    };
    for (; j + 32 <= lastStart + 1; j += 32) {
        const unsigned mask = maskAt(j) | (maskAt(j + 16) << 16);
        if (mask != 0) return j + __builtin_ctz(mask);
    }
    for (; j <= lastStart; ++j) {
        if (bytes[j] == first && bytes[j + span - 1] == last) return j;
    }
#else
    while (j <= lastStart) {
        const void* next = memchr(bytes + j, first, static_cast<size_t>(lastStart + 1 - j));
        if (next == nullptr) break;
        j = static_cast<int>(static_cast<const char*>(next) - bytes);
        if (bytes[j + span - 1] == last) return j;
        ++j;
    }
#endif
    return -1;
}

// Goes on with a search that has `*matched` bytes of the pattern behind it over count more bytes:
// the index just past the first complete match that `accept` takes (given that index), else -1
// with *matched the longest ending of the bytes seen that begins the pattern. A match refused is
// passed over as the prefix table says, so the search never steps back.
// While nothing is begun, the starts where the whole pattern fits are tried first by their first
// and last bytes and compared whole; once those comparisons have cost as much as the bytes given,
// as on a body made of near matches, the prefix table alone goes on, so the search stays linear.
template <typename Accept>
int scanAccepting(const char* bytes, int count, const char* pattern, int length, const std::vector<int>& table,
                  int* matched, Accept accept) {
    int m = *matched;
    bool candidates = length >= 2;
    long comparedLeft = static_cast<long>(count) + length;
    for (int i = 0; i < count; ++i) {
        if (m == 0 && candidates) {
            // Every start before i is decided; those from i to the last that fits are tried here.
            const int lastStart = count - length;
            while (i <= lastStart) {
                const int j = nextCandidate(bytes, i, lastStart, pattern[0], pattern[length - 1], length);
                if (j < 0) {
                    i = lastStart + 1;
                    break;
                }
                comparedLeft -= length;
                if (memcmp(bytes + j + 1, pattern + 1, static_cast<size_t>(length - 2)) == 0 && accept(j + length)) {
                    *matched = length;
                    return j + length;
                }
                i = j + 1;
                if (comparedLeft < 0) {
                    candidates = false;
                    break;
                }
            }
            // i is at most one past the last start that fits: the last length - 1 bytes remain.
        }
        if (m == 0) {
            // Nothing begun: the next possible start is the next copy of the first byte.
            const void* next = memchr(bytes + i, pattern[0], static_cast<size_t>(count - i));
            if (next == nullptr) break;
            i = static_cast<int>(static_cast<const char*>(next) - bytes);
        }
        const char c = bytes[i];
        while (m > 0 && c != pattern[m]) m = table[static_cast<size_t>(m - 1)];
        if (c == pattern[m]) ++m;
        if (m == length) {
            if (accept(i + 1)) {
                *matched = m;
                return i + 1;
            }
            m = table[static_cast<size_t>(m - 1)];
        }
    }
    *matched = m;
    return -1;
}

int scan(const char* bytes, int count, const char* pattern, int length, const std::vector<int>& table, int* matched) {
    return scanAccepting(bytes, count, pattern, length, table, matched, [](int) { return true; });
}

int smaller(int a, int b) { return a < b ? a : b; }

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
      chunkBlock(CHUNK_SIZE),
      chunk(chunkBlock.data()),
      chunkOffset(0),
      chunkLength(0),
      usable(false),
      searchPattern(nullptr),
      searchLength(0),
      searchEnd(0),
      searchMatched(0) {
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
    delete[] delimiter;
}

bool MultipartHandler::isInputEnd() const {
    return chunkOffset == chunkLength && (input == nullptr || !input->good() || remaining == 0);
}

unsigned long long MultipartHandler::bytesLeft() const {
    return static_cast<unsigned long long>(remaining) + static_cast<unsigned>(chunkLength - chunkOffset) +
           static_cast<unsigned>(available());
}

bool MultipartHandler::readChunk() {
    if (chunkOffset != chunkLength) return true;
    if (input == nullptr || !input->good() || remaining == 0) return false;
    // Never past the announced length: what follows the body is not the body's.
    const unsigned want = remaining < static_cast<unsigned>(CHUNK_SIZE) ? remaining : static_cast<unsigned>(CHUNK_SIZE);
    input->read(chunk, static_cast<std::streamsize>(want));
    chunkLength = static_cast<int>(input->gcount());
    chunkOffset = 0;
    remaining -= static_cast<unsigned>(chunkLength);
    return chunkLength > 0;
}

int MultipartHandler::fillCyclicBuffer() {
    readChunk();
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
    // The ring's bytes never change until they are consumed: a search for the same pattern goes
    // on where the last one stopped, with what it had matched there, instead of from the start.
    // Without that, a ring full of near matches is searched once for every byte dropped.
    int scanned = 0;  // bytes from the read position already searched
    int matched = 0;
    if (searchPattern == pattern && searchLength == length) {
        scanned = static_cast<int>(static_cast<int32_t>(searchEnd - readCount));
        matched = searchMatched;
        // The matches found are the pattern prefixes ending there; those that began before the
        // read position are gone. The prefix table walks them from the longest down.
        while (matched > 0 && scanned - matched < 0) matched = table[static_cast<size_t>(matched - 1)];
        if (scanned < 0 || scanned > buffered) scanned = matched = 0;
    }
    if (matched == length) return scanned - length;
    const int start = static_cast<int>(readCount & static_cast<uint32_t>(mask));
    // The buffered bytes lie in at most two runs of the storage: up to its end, then from its start.
    const int firstRun = buffered < size - start ? buffered : size - start;
    const struct {
        const char* bytes;
        int count;
        int offset;  // of bytes[0] from the read position
    } runs[2] = {{buffer + start, firstRun, 0}, {buffer, buffered - firstRun, firstRun}};
    int result = -2;
    for (const auto& run : runs) {
        const int from = scanned > run.offset ? scanned - run.offset : 0;
        if (from >= run.count) continue;
        const int end = scan(run.bytes + from, run.count - from, pattern, length, table, &matched);
        if (end >= 0) {
            scanned = run.offset + from + end;
            result = scanned - length;
            break;
        }
        scanned = run.offset + run.count;
    }
    searchPattern = pattern;
    searchLength = length;
    searchEnd = readCount + static_cast<uint32_t>(scanned);
    searchMatched = matched;
    if (result != -2) return result;
    // The longest ending of the ring that begins the pattern: it must stay until decided.
    return matched > 0 ? buffered - matched : -1;
}

int MultipartHandler::readUntil(const char* pattern, int length, int skipAfter, bool* endFlag, char* dst, int offset,
                                int n) {
    int sum = 0;
    if (!usable || *endFlag || n <= 0) return 0;
    std::vector<int> scratch;
    const std::vector<int>& table = prefixTable(pattern, length, &scratch);
    for (;;) {
        if (available() == 0) {
            // Nothing waits in the ring: the chunk is searched and copied from in place.
            if (!readChunk()) return sum;
            const char* bytes = chunk + chunkOffset;
            const int want = n - sum;
            // A match that begins among the bytes wanted ends within this window; searching no
            // further keeps a caller with little room from searching the chunk again and again.
            const int window = smaller(chunkLength - chunkOffset, want > chunkLength ? chunkLength : want + length);
            int matched = 0;
            const int end = scan(bytes, window, pattern, length, table, &matched);
            const int content = end >= 0 ? end - length : window - matched;
            const int take = smaller(content, want);
            memcpy(dst + offset + sum, bytes, static_cast<size_t>(take));
            chunkOffset += take;
            sum += take;
            if (end >= 0 && take == content) {
                chunkOffset += skipAfter;
                *endFlag = true;
                return sum;
            }
            if (sum == n) return sum;
            // The chunk ends with the start of the pattern: it waits in the ring for what follows.
            if (matched > 0) fillCyclicBuffer();
            continue;
        }
        // The ring is topped up only when what it holds cannot be decided, so that it empties and
        // the chunk is read in place again.
        if (available() < length) fillCyclicBuffer();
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
    // Everything before the next boundary line is dropped, so the ring's bytes and then the chunk's
    // are searched where they lie, the search going on over matches that are no boundary line
    // (followed by other bytes than CR LF or "--") and across chunks without stepping back.
    int matched = 0;
    for (;;) {
        readChunk();
        const int held = available();
        const int inChunk = chunkLength - chunkOffset;
        if (held + inChunk == 0) return 0;
        // The byte at offset k of the ring followed by the chunk; -1 beyond them.
        const auto at = [&](int k) -> int {
            if (k < held) return peek(k);
            k -= held;
            return k < inChunk ? static_cast<unsigned char>(chunk[chunkOffset + k]) : -1;
        };
        const auto boundaryLine = [&](int end) {
            const int first = at(end);
            const int second = at(end + 1);
            return second < 0 || (first == '-' && second == '-') || (first == '\r' && second == '\n');
        };
        const int start = static_cast<int>(readCount & static_cast<uint32_t>(mask));
        const int firstRun = held < size - start ? held : size - start;
        const struct {
            const char* bytes;
            int count;
            int offset;
        } runs[3] = {{buffer + start, firstRun, 0}, {buffer, held - firstRun, firstRun}, {chunk + chunkOffset, inChunk, held}};
        int end = -1;
        for (const auto& run : runs) {
            const int e = scanAccepting(run.bytes, run.count, boundary, boundaryLength, boundaryTable, &matched,
                                        [&](int i) { return boundaryLine(run.offset + i); });
            if (e >= 0) {
                end = run.offset + e;
                break;
            }
        }
        if (end < 0) {
            // No boundary line: all of it goes; what it ended with is in `matched`.
            skip(held);
            chunkOffset = chunkLength;
            continue;
        }
        const int first = at(end);
        const int second = at(end + 1);
        if (second < 0) {
            // What decides the match comes with the next chunk: the boundary and the byte after it
            // (if any) wait in the ring, searched again from their start.
            const int after = first;
            skip(held);
            chunkOffset = chunkLength;
            if (isInputEnd()) return 0;
            writeBytes(boundary, 0, boundaryLength);
            if (after >= 0) {
                const char c = static_cast<char>(after);
                writeBytes(&c, 0, 1);
            }
            matched = 0;
            continue;
        }
        if (first == '-') {
            // The closing boundary: what follows it is never read.
            formEnd = true;
            skip(held);
            chunkOffset = chunkLength;
            return 0;
        }
        const int consumed = end + 2;  // the boundary line and its CR LF
        const int fromRing = consumed < held ? consumed : held;
        skip(fromRing);
        chunkOffset += consumed - fromRing;
        metaEnd = false;
        dataEnd = false;
        return 1;
    }
}
