// libFuzzer target over the validation of received datagrams and the answer chosen for them.
#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>

#include "SSDPServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Container::SSDPServer server("uuid:cc93d8e6-6b8b-4f60-87ca-0a1b2c3d4e5f",
                                        "urn:schemas-norvane-com:device:VorlaPhone:1",
                                        "urn:schemas-norvane-com:service:VorlaWebService:1");
    // The server reads at most 549 bytes of a datagram.
    const std::string text(reinterpret_cast<const char*>(data), size < 549 ? size : 549);
    std::string target;
    if (server.isValidSSDPMessage(text, &target)) {
        if (server.answerPackets(target, "http://10.0.0.1:6789/www/description.xml").empty())
            throw std::logic_error("a valid search without an answer");
    }
    return 0;
}
