// The small blocking HTTP/1.1 client with which the service calls web services of its own server
// on the loopback host: requests without a body, answers framed by Content-Length or chunked
// coding, the connection kept for the next request to the same host and port.
//
// Use: prepareRequest(url, method); addRequestHeader...; openConnection(); readResponseHeaders();
// getResponseCode(); while hasResponseData(), readData until it returns a negative value. A
// negative readData ends the body both when it is complete and when the exchange broke off (a
// close, a time-out, a malformed answer): isComplete() tells the two apart, and a caller that
// keeps what it received must ask it.
#ifndef SITETOOLS_SIMPLEHTTPREQUESTER_H
#define SITETOOLS_SIMPLEHTTPREQUESTER_H

#include <netinet/in.h>
#include <stdint.h>

#include <map>
#include <string>

#include "CyclicBuffer.h"

class SimpleHttpRequester {
public:
    // The parts of an http URL. Nested, so that it never meets the server's Container::HttpRequest.
    struct HttpRequest {
        std::string host;
        int32_t port = 80;
        std::string path;  // from the first '/' after the host, query included; "" when none
    };

    // Time-outs in milliseconds: LOCAL_HTTP_CONNECT_TIMEOUT_MS (5000) for the connection,
    // LOCAL_HTTP_READ_TIMEOUT_MS (30000) for each wait on the server's bytes.
    SimpleHttpRequester();
    virtual ~SimpleHttpRequester();

    // False for a null URL, one that does not begin with "http://" (any case), or a port that is
    // not 1..65535.
    static bool parseUrl(HttpRequest& out, const char* url);

    // Starts a new request: the request line and the headers Host and user-agent. False (and no
    // request to send) for a null method, a URL parseUrl refuses or a host that is no plain name.
    // Bytes of the path that may not stand in a request line (controls, blank, 0x7F and above)
    // are percent-encoded.
    bool prepareRequest(const char* url, const char* method);
    // One header line; nothing when the name or value is null or holds CR or LF.
    void addRequestHeader(const char* name, const char* value);
    void addRequestHeader(const char* name, int value);
    // Connects when not connected and sends the request; false when nothing could be sent.
    bool openConnection();
    // Reads the status line and the headers: 1 when they are read, 0 after reading them now,
    // -1 when the connection is closed after a complete body.
    int readResponseHeaders();
    // The status code; 0 while no complete header block was received.
    int getResponseCode() const { return responseCode; }
    bool hasResponseData() const { return chunked || contentLength > 0; }
    // Up to `size` body bytes to buffer + offset: the count, 0 when nothing is ready yet, -1 at
    // the end of the body or of the exchange.
    int readData(char* buffer, int offset, int size);
    // One send on the connection; -1 when not connected.
    int writeData(char* buffer, int offset, int length);
    void closeConnection();

    // The exchange ended as HTTP frames it: a status line, the headers and the whole body.
    bool isComplete() const;
    // The exchange broke off: no connection, a close or time-out before the end, a malformed
    // status line, header or chunk size, or a line longer than the buffer.
    bool failed() const { return broken; }
    // The response headers other than Content-Length and a chunked Transfer-Encoding.
    const std::map<std::string, std::string>& responseHeaders() const { return headers; }
    void setTimeouts(int connectMilliseconds, int readMilliseconds);

private:
    SimpleHttpRequester(const SimpleHttpRequester&) = delete;
    SimpleHttpRequester& operator=(const SimpleHttpRequester&) = delete;

    enum LineResult { LINE, CLOSED, TOO_LONG };

    bool openSocket();
    int fillReadBuffer();
    LineResult takeLine(std::string* line);
    void readHeader();
    void processResponseHeader(const std::string& line);
    int64_t getChunkSize();
    bool sendAll(const std::string& text);
    bool resendOnFreshConnection();
    void endOfHeaders();
    void endOfBody();
    void breakOff();

    int sock;
    sockaddr_in address;
    std::string host;
    int32_t port;
    std::string path;
    std::string method;
    int responseCode;
    bool headersComplete;
    std::map<std::string, std::string> headers;
    bool bodyComplete;
    bool chunked;
    int64_t chunkRemaining;  // -1: a chunk-size line is due
    bool chunkDataEnded;     // the CR LF after a chunk's data is due
    int64_t contentLength;
    int64_t bytesRead;
    std::string requestText;
    bool requestReady;  // prepared and not yet sent
    bool connected;
    bool reused;          // the request went out on a connection of an earlier exchange
    bool keepAlive;       // the server lets the connection serve the next request
    bool lengthGiven;     // the answer named its Content-Length
    bool timedOut;
    bool broken;
    int64_t received;     // bytes received for this exchange
    int64_t headerBytes;  // bytes of status line and header lines, capped
    int scanPosition;
    int connectTimeout;
    int readTimeout;
    CyclicBuffer readBuffer;
};

#endif
