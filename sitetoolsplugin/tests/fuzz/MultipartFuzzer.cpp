// Fuzz target over the multipart reader: any bytes as a body, with a boundary of any length up to
// beyond the longest the reader takes, a caller's room and an announced length, all chosen by the
// input's first bytes. The boundary is a short text repeated to its length; in the body, byte 0x01
// stands for "--" and the whole boundary, and 0x02 followed by a byte k for its first 4k bytes,
// so that long boundaries and their near misses are within the fuzzer's reach. The reader must
// end (no call spins without progress) and deliver no more bytes than the body holds.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "MultipartHandler.h"
#include "vorla/testing/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 512 * 1024) return 0;
    vorla::testing::FuzzInput input(data, size);
    const size_t boundaryLength = 1 + (input.byte() | (input.byte() << 8)) % (MultipartHandler::MAX_BOUNDARY_LENGTH + 40);
    const int room = 1 + (input.byte() | (input.byte() << 8)) % 3000;
    const bool lies = (input.byte() & 1) != 0;  // a Content-Length longer than the body
    std::string pattern = input.text();
    if (pattern.empty()) pattern = "x";
    std::string parameter;
    while (parameter.size() < boundaryLength) parameter += pattern;
    parameter.resize(boundaryLength);
    const std::string boundary = "--" + parameter;

    const std::string raw = input.rest();
    std::string body;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\x01') {
            body += boundary;
        } else if (raw[i] == '\x02' && i + 1 < raw.size()) {
            body += boundary.substr(0, 4 * static_cast<uint8_t>(raw[++i]));
        } else {
            body += raw[i];
        }
    }
    std::istringstream in(body);
    const unsigned length = static_cast<unsigned>(body.size() + (lies ? 1000 : 0));
    MultipartHandler reader(&in, length, boundary.c_str());
    std::vector<char> buffer(static_cast<size_t>(room));
    size_t delivered = 0;
    int calls = 0;
    const int limit = static_cast<int>(body.size()) * 4 + 1000;
    while (!reader.isFormEnd() && reader.next() == 1) {
        while (!reader.isMetaEnd()) {
            const int n = reader.readMeta(buffer.data(), 0, room);
            delivered += static_cast<size_t>(n);
            if ((n == 0 && reader.isInputEnd()) || ++calls > limit) break;
        }
        if (!reader.isMetaEnd()) break;
        while (!reader.isDataEnd()) {
            const int n = reader.readData(buffer.data(), 0, room);
            delivered += static_cast<size_t>(n);
            if ((n == 0 && reader.isInputEnd()) || ++calls > limit) break;
        }
        if (!reader.isDataEnd() || ++calls > limit) break;
    }
    if (calls > limit || delivered > body.size()) abort();
    return 0;
}
