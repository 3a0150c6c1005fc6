// A small FastCGI client over a UNIX socket, for tests of the container: it speaks the records
// (begin request with a role, params, stdin; stdout, stderr and end request back) and can also
// send broken records on purpose.
#ifndef VORLA_TESTING_FASTCGICLIENT_H
#define VORLA_TESTING_FASTCGICLIENT_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace vorla {
namespace testing {

typedef std::vector<std::pair<std::string, std::string> > FastCGIParams;

// What came back for one request.
struct FastCGIReply {
    bool ended = false;          // an END_REQUEST record arrived
    bool closed = false;         // the server closed the connection
    bool timedOut = false;       // neither happened in time
    uint32_t appStatus = 0;      // of END_REQUEST
    int protocolStatus = -1;     // of END_REQUEST
    std::string stdoutText;      // every STDOUT record, joined
    std::vector<size_t> stdoutRecords;  // the content length of each STDOUT record, in order
    std::string stderrText;      // every STDERR record, joined
    // The CGI response in stdoutText: the "Status:" number (0 when there is no Status line),
    // the other header lines in order, and what follows the blank line.
    int status = 0;
    std::vector<std::pair<std::string, std::string> > headers;
    std::string body;
    bool headerBlockComplete = false;

    // The first header of that name (compared without case).
    bool header(const std::string& name, std::string* value = nullptr) const;
    int headerCount(const std::string& name) const;
};

class FastCGIClient {
public:
    enum Role { RESPONDER = 1, AUTHORIZER = 2, FILTER = 3 };
    enum RecordType {
        BEGIN_REQUEST = 1,
        ABORT_REQUEST = 2,
        END_REQUEST = 3,
        PARAMS = 4,
        STDIN = 5,
        STDOUT = 6,
        STDERR = 7,
        DATA = 8,
        GET_VALUES = 9,
        GET_VALUES_RESULT = 10,
        UNKNOWN_TYPE = 11
    };

    explicit FastCGIClient(const std::string& socketPath);
    ~FastCGIClient();

    // Connects, retrying while the socket does not exist or refuses, up to the time.
    bool connect(double seconds = 5.0);
    bool isConnected() const { return _fd >= 0; }
    void close();
    // No more bytes from this side (the server then reads end of file).
    void shutdownWrite();

    // Each writes whole records; false when the server is gone.
    bool beginRequest(Role role, uint16_t requestId = 1, bool keepConnection = false);
    // The pairs in as few PARAMS records as fit, then the empty PARAMS record.
    bool params(const FastCGIParams& pairs, uint16_t requestId = 1);
    // Body bytes in records of at most chunkSize bytes (0: one record per 65535 bytes), then
    // the empty STDIN record when finish is set.
    bool stdinData(const std::string& body, size_t chunkSize = 0, bool finish = true, uint16_t requestId = 1);
    bool sendRecord(int type, uint16_t requestId, const std::string& content, uint8_t padding = 0);
    bool sendRaw(const std::string& bytes);

    // Reads until END_REQUEST, the server's close or the time.
    FastCGIReply readReply(double seconds = 5.0);

    // A whole exchange on a new connection: begin, params, stdin (responder and filter roles
    // only, as a web server does), the reply.
    static FastCGIReply exchange(const std::string& socketPath, Role role, const FastCGIParams& params,
                                 const std::string& body = std::string(), double seconds = 5.0);

    // Encoders, for building broken streams.
    static std::string encodeRecord(int type, uint16_t requestId, const std::string& content, uint8_t padding = 0);
    static std::string encodePair(const std::string& name, const std::string& value);
    static std::string encodeLength(uint32_t length);
    static std::string encodeBeginRequest(Role role, uint16_t requestId = 1, bool keepConnection = false);

    // Splits a CGI response text into reply.status, headers and body.
    static void parseCgiResponse(FastCGIReply* reply);

    // The usual parameters of a web server's request, to be changed by tests.
    static FastCGIParams standardParams(const std::string& method, const std::string& scriptName,
                                        const std::string& pathInfo, const std::string& remoteAddress = "127.0.0.1",
                                        const std::string& query = std::string());

private:
    FastCGIClient(const FastCGIClient&) = delete;
    FastCGIClient& operator=(const FastCGIClient&) = delete;
    std::string _path;
    int _fd;
};

// Sets (or adds) a parameter in the list; removeParam drops every pair of that name.
void setParam(FastCGIParams* params, const std::string& name, const std::string& value);
void removeParam(FastCGIParams* params, const std::string& name);

}  // namespace testing
}  // namespace vorla

#endif
