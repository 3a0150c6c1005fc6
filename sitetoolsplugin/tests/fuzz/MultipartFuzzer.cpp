// libFuzzer target over the multipart reader: any bytes as a body, with a boundary, a caller's
// room and an announced length taken from the input's first bytes. The reader must end (no call
// spins without progress), deliver no more bytes than the body holds, and never read past the
// announced length.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "MultipartHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const size_t boundaryLength = 1 + data[0] % 80;
    const int room = 1 + (data[1] | (data[2] << 8)) % 3000;
    const bool lies = (data[3] & 1) != 0;  // a Content-Length longer than the body
    data += 4;
    size -= 4;
    if (size < boundaryLength) return 0;
    const std::string boundary = "--" + std::string(reinterpret_cast<const char*>(data), boundaryLength);
    const std::string body(reinterpret_cast<const char*>(data + boundaryLength), size - boundaryLength);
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
