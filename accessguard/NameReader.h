// Reading of the fixed-capacity names (SSID, InterfaceId): the whole stream is the name.
#ifndef ACCESSGUARD_NAMEREADER_H
#define ACCESSGUARD_NAMEREADER_H

#include <cstring>
#include <istream>

#include "Container.h"

namespace Container {
namespace NameReader {

// Reads every character up to the end of the input, white space included. On success the
// terminated text is copied into target and the stream's state cleared; when the input is longer
// than the capacity (or the stream had failed already) the warning is logged, the stream failed
// and target left as it was.
template <size_t Capacity>
std::istream& read(std::istream& in, char (&target)[Capacity + 1], Logger* logger, const char* warning) {
    if (in.fail()) {
        logger->warning("%s", warning);
        in.setstate(std::ios::failbit);
        return in;
    }
    char buffer[Capacity + 1];
    memset(buffer, 0, sizeof buffer);
    size_t n = 0;
    bool overflow = false;
    std::streambuf* sb = in.rdbuf();
    for (;;) {
        int c = sb ? sb->sbumpc() : std::char_traits<char>::eof();
        if (c == std::char_traits<char>::eof()) break;
        if (n >= Capacity) {
            overflow = true;
            continue;  // consume to the end
        }
        buffer[n++] = static_cast<char>(c);
    }
    if (overflow) {
        logger->warning("%s", warning);
        in.setstate(std::ios::failbit | std::ios::eofbit);
        return in;
    }
    memcpy(target, buffer, sizeof buffer);
    in.clear();
    return in;
}

}  // namespace NameReader
}  // namespace Container

#endif
