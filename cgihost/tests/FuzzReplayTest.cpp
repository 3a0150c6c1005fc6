// The fuzz target's entry on chosen record streams, so that it is built and run in every build.
#include <gtest/gtest.h>

#include <string>

#include "vorla/testing/FastCGIClient.h"

// Declared by hand because libFuzzer defines this entry by name and supplies no header for it; C
// linkage keeps the name unmangled so the linker can match it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace cgihost_test {

using vorla::testing::FastCGIClient;

TEST(RequestFuzzerReplay, SeedStreamsRunThrough) {
    std::string params;
    for (const auto& p : FastCGIClient::standardParams("POST", "/ws/content", "/x"))
        params += FastCGIClient::encodePair(p.first, p.second);
    // A complete request: the empty PARAMS and STDIN records mark the end of their streams in
    // FastCGI, so dropping either would leave the request unfinished.
    const std::string whole = FastCGIClient::encodeBeginRequest(FastCGIClient::RESPONDER) +
                              FastCGIClient::encodeRecord(FastCGIClient::PARAMS, 1, params) +
                              FastCGIClient::encodeRecord(FastCGIClient::PARAMS, 1, "") +
                              FastCGIClient::encodeRecord(FastCGIClient::STDIN, 1, "body") +
                              FastCGIClient::encodeRecord(FastCGIClient::STDIN, 1, "");
    // Besides the whole request, the seeds include one cut at half its bytes and a name-value pair
    // that announces two lengths of 0x7fffffff with no data behind them; their sum, 0xfffffffe,
    // exceeds a signed 32-bit int. The explicit 8 keeps the embedded zero bytes, since a plain
    // literal would end after \x01\x0b.
    const std::string seeds[] = {
        whole,
        whole.substr(0, whole.size() / 2),
        FastCGIClient::encodeBeginRequest(FastCGIClient::AUTHORIZER, 1, true) +
            FastCGIClient::encodeRecord(FastCGIClient::PARAMS, 1, params) +
            FastCGIClient::encodeRecord(FastCGIClient::PARAMS, 1, ""),
        FastCGIClient::encodeBeginRequest(FastCGIClient::RESPONDER) +
            FastCGIClient::encodeRecord(FastCGIClient::PARAMS, 1,
                                        FastCGIClient::encodeLength(0x7fffffff) + FastCGIClient::encodeLength(0x7fffffff)),
        std::string("\x01\x0b\x00\x00\x00\x08\x00\x00", 8) + std::string(8, 'z'),
        "",
        std::string(1000, '\xff'),
    };
    // The entry returns 0 for any input it accepts, so a crash is the more telling failure.
    // EXPECT_EQ lets later seeds run after a mismatch.
    for (const std::string& s : seeds) {
        EXPECT_EQ(0, LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    }
}

}  // namespace cgihost_test
