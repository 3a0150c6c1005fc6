/*
 * Drives a blocking HTTP/1.1 exchange over one socket as a small state machine. prepareRequest
 * resets the state of the last exchange and starts the request text, addRequestHeader extends it,
 * and openConnection ends it and sends it. Received bytes pass through readBuffer, from which
 * takeLine cuts status, header, chunk-size and trailer lines and readData takes body bytes. Each
 * exchange ends in endOfBody, which keeps or closes the connection, or in breakOff, which closes
 * it and marks the exchange broken. The calls must come in that order, since each relies on flags
 * set by the one before.
 */
#include "SimpleHttpRequester.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "Container.h"

namespace {

const char* const USER_AGENT = "SimpleHttpRequester (Linux/Unix)";
const int DEFAULT_CONNECT_TIMEOUT_MS = 5000;
const int DEFAULT_READ_TIMEOUT_MS = 30000;
// Status line, header lines and lines dropped before the status line, together: a peer that
// talks without end is cut off.
const int64_t MAX_HEADER_BYTES = 64 * 1024;
// The limit also keeps the sum in getChunkSize in range: a size of at most 2^40 times 16 plus 15
// stays far below the int64_t maximum, so checking after each digit is enough.
const int64_t MAX_CHUNK_SIZE = INT64_C(1) << 40;

// The cast loses nothing as long as one argument fits an int: with a chunk remainder of 2^40 and a
// caller's size of 4096 the result is 4096.
int smaller(int64_t a, int64_t b) { return static_cast<int>(a < b ? a : b); }

// Checked on the method and on header names and values, where a CR or LF would begin a new line
// inside the request.
bool hasLineBreak(const char* text) { return strchr(text, '\r') != nullptr || strchr(text, '\n') != nullptr; }

// Letters, digits, '.', '-' and '_': names and dotted addresses, nothing that could end a line
// or a header.
bool isPlainHost(const std::string& host) {
    if (host.empty()) return false;
    for (unsigned char c : host) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_')) {
            return false;
        }
    }
    return true;
}

void appendRequestTarget(std::string& out, const std::string& path) {
    static const char HEX[] = "0123456789ABCDEF";
    // The unsigned type matters: as a signed char, a byte of 0x80 or above would be negative and
    // miss both the range test and the HEX table. A blank (0x20) becomes "%20", 0xE9 becomes
    // "%E9". A '%' passes unchanged, so a path that is already encoded is not encoded twice.
    for (unsigned char c : path) {
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

long long millisecondsNow() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for the events on the socket; false on a time-out or an error.
bool waitFor(int sock, short events, int timeout) {
    // The deadline is fixed once, and the time left is worked out anew after each EINTR, so
    // repeated signals cannot stretch the wait. The monotonic clock keeps it independent of
    // changes to the system time.
    const long long deadline = millisecondsNow() + timeout;
    for (;;) {
        struct pollfd p = {sock, events, 0};
        const long long left = deadline - millisecondsNow();
        const int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        // Also true when poll reports only an error or a hang-up; the send, recv or getsockopt
        // that follows then brings out the actual result.
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// The decimal number at the start of the text (after blanks); false when there is none or it
// does not fit.
bool leadingDecimal(const std::string& text, int64_t* value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9') return false;
    int64_t v = 0;
    // Stops at the first character that is no digit, so "12abc" gives 12.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Tested before the multiplication: if v is at most (INT64_MAX - 9) / 10, then v * 10 + 9
        // still fits.
        if (v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

}  // namespace

SimpleHttpRequester::SimpleHttpRequester()
    : sock(-1),
      port(0),
      responseCode(0),
      headersComplete(false),
      bodyComplete(false),
      chunked(false),
      chunkRemaining(-1),
      chunkDataEnded(false),
      contentLength(0),
      bytesRead(0),
      requestReady(false),
      connected(false),
      reused(false),
      keepAlive(false),
      lengthGiven(false),
      timedOut(false),
      broken(false),
      received(0),
      headerBytes(0),
      scanPosition(0) {
    memset(&address, 0, sizeof(address));
    Container::SharedPtr<Container::RuntimeConfig> config = Container::RuntimeConfig::instance();
    connectTimeout = config->readInt("LOCAL_HTTP_CONNECT_TIMEOUT_MS", DEFAULT_CONNECT_TIMEOUT_MS);
    readTimeout = config->readInt("LOCAL_HTTP_READ_TIMEOUT_MS", DEFAULT_READ_TIMEOUT_MS);
}

SimpleHttpRequester::~SimpleHttpRequester() { closeConnection(); }

// Applies to waits that begin after the call; a wait already running keeps its deadline.
void SimpleHttpRequester::setTimeouts(int connectMilliseconds, int readMilliseconds) {
    connectTimeout = connectMilliseconds;
    readTimeout = readMilliseconds;
}

bool SimpleHttpRequester::parseUrl(HttpRequest& out, const char* url) {
    if (url == nullptr || !Container::Ascii::startsWithIgnoreCase(url, "http://")) return false;
    const std::string rest(url + 7);
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    int32_t parsedPort = 80;
    const size_t colon = authority.find(':');
    if (colon != std::string::npos) {
        int value = 0;
        if (sscanf(authority.c_str() + colon + 1, "%d", &value) != 1 || value < 1 || value > 65535) return false;
        parsedPort = value;
    }
    out.host = authority.substr(0, colon);
    out.path = slash == std::string::npos ? std::string() : rest.substr(slash);
    out.port = parsedPort;
    return true;
}

bool SimpleHttpRequester::prepareRequest(const char* url, const char* newMethod) {
    // Parsed into a local object because host and port must still hold the previous server for the
    // comparison below.
    HttpRequest parsed;
    const bool usable = newMethod != nullptr && parseUrl(parsed, url) && isPlainHost(parsed.host) &&
                        !hasLineBreak(newMethod) && strchr(newMethod, ' ') == nullptr && *newMethod != '\0';
    // A connection may serve the next request only after a cleanly ended exchange with the same
    // server: anything else left on it would be read as the next answer.
    const bool sameServer = usable && parsed.host == host && parsed.port == port;
    // Has to run before the resets below, because isComplete and keepAlive still describe the
    // previous exchange here. A caller that stopped reading early therefore gets a new connection.
    if (connected && (!sameServer || !isComplete() || !keepAlive || readBuffer.available() > 0)) closeConnection();

    responseCode = 0;
    headersComplete = false;
    headers.clear();
    chunkRemaining = -1;
    chunkDataEnded = false;
    chunked = false;
    contentLength = 0;
    bytesRead = 0;
    bodyComplete = false;
    requestText.clear();
    broken = false;
    // HTTP/1.1 connections persist by default; a "Connection: close" header or a body without a
    // known end turns this off later.
    keepAlive = true;
    lengthGiven = false;
    timedOut = false;
    received = 0;
    headerBytes = 0;
    scanPosition = 0;
    requestReady = false;
    if (!usable) {
        // Nothing to send: the exchange ends without a status line.
        broken = true;
        return false;
    }
    host = parsed.host;
    port = parsed.port;
    path = parsed.path;
    method = newMethod;

    requestText += method;
    requestText += ' ';
    // A URL that ends after its host asks for the server's root.
    appendRequestTarget(requestText, path.empty() ? std::string("/") : path);
    requestText += " HTTP/1.1\r\n";
    // Set before the two headers are added, since addRequestHeader ignores calls while no request
    // is ready.
    requestReady = true;
    addRequestHeader("Host", host.c_str());
    addRequestHeader("user-agent", USER_AGENT);
    return true;
}

// Appends straight to the request text, so it works only between prepareRequest and
// openConnection. A header given twice is sent twice, in the order of the calls.
void SimpleHttpRequester::addRequestHeader(const char* name, const char* value) {
    if (!requestReady || name == nullptr || value == nullptr || hasLineBreak(name) || hasLineBreak(value)) return;
    requestText += name;
    requestText += ": ";
    requestText += value;
    requestText += "\r\n";
}

void SimpleHttpRequester::addRequestHeader(const char* name, int value) {
    addRequestHeader(name, std::to_string(value).c_str());
}

bool SimpleHttpRequester::openSocket() {
    if (sock >= 0) {
        ::close(sock);
        sock = -1;
    }
    // Bytes of an earlier connection mean nothing on a new one.
    readBuffer.skip(readBuffer.available());
    scanPosition = 0;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr = reinterpret_cast<struct sockaddr_in*>(found->ai_addr)->sin_addr;
    address.sin_port = htons(static_cast<uint16_t>(port));
    freeaddrinfo(found);

    // Non-blocking for the connect only, so that connectTimeout bounds it instead of the system's
    // own limit.
    sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock < 0) return false;
    int r = connect(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
    if (r != 0 && errno == EINPROGRESS) {
        int error = 0;
        socklen_t length = sizeof(error);
        // A socket turns writable when the attempt ends either way; SO_ERROR tells success (0)
        // from a refusal.
        if (waitFor(sock, POLLOUT, connectTimeout) && getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
            error == 0) {
            r = 0;
        }
    }
    if (r != 0) {
        ::close(sock);
        sock = -1;
        return false;
    }
    // Blocking again: every wait below is bounded by poll.
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) & ~O_NONBLOCK);
    return true;
}

bool SimpleHttpRequester::sendAll(const std::string& text) {
    size_t sent = 0;
    // A send may take only part of the text, so the loop goes on from the first unsent byte, and
    // each round waits anew for up to readTimeout.
    while (sent < text.size()) {
        if (!waitFor(sock, POLLOUT, readTimeout)) return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the process.
        const ssize_t n = send(sock, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool SimpleHttpRequester::openConnection() {
    if (!requestReady) return false;
    // Cleared before anything is sent, so one prepared request is not opened twice and later
    // addRequestHeader calls have no effect.
    requestReady = false;
    reused = connected;
    if (!connected && !openSocket()) {
        breakOff();
        return false;
    }
    // The empty line that ends the header block. It becomes part of requestText, so a resend
    // repeats the complete request as it stands.
    requestText += "\r\n";
    if (!sendAll(requestText)) {
        // A kept connection the server has closed meanwhile: one fresh try.
        if (!reused || !resendOnFreshConnection()) {
            breakOff();
            return false;
        }
    }
    connected = true;
    return true;
}

bool SimpleHttpRequester::resendOnFreshConnection() {
    // Clearing this limits the retry to one per request: both callers resend only while reused is
    // set.
    reused = false;
    connected = false;
    readBuffer.skip(readBuffer.available());
    scanPosition = 0;
    if (!openSocket() || !sendAll(requestText)) return false;
    connected = true;
    return true;
}

void SimpleHttpRequester::closeConnection() {
    if (sock >= 0) {
        ::close(sock);
        sock = -1;
    }
    connected = false;
}

// The common end of a failed exchange. If the headers were already complete, the status code and
// headers stay readable, so a code of 200 alone does not prove that the whole body arrived.
void SimpleHttpRequester::breakOff() {
    broken = true;
    closeConnection();
    readBuffer.skip(readBuffer.available());
    scanPosition = 0;
    if (!headersComplete) {
        // No complete answer: nothing of it may look like one.
        responseCode = 0;
        contentLength = 0;
        chunked = false;
    }
}

// Returns the number of bytes added, 0 when there is no connection or no room, and -1 after a
// time-out, a close or an error. The failure cases close the socket but leave bytes already
// buffered in place.
int SimpleHttpRequester::fillReadBuffer() {
    if (!connected || sock < 0 || readBuffer.freespace() == 0) return 0;
    char piece[1024];
    // Never receives more than the ring can take, so the whole piece fits in the write below.
    const int room = smaller(readBuffer.freespace(), sizeof(piece));
    if (!waitFor(sock, POLLIN, readTimeout)) {
        timedOut = true;
        closeConnection();
        return -1;
    }
    ssize_t n;
    do {
        n = recv(sock, piece, static_cast<size_t>(room), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        closeConnection();
        return -1;
    }
    // readHeader uses this count to tell a connection that died unused from an answer that broke
    // off midway.
    received += n;
    readBuffer.writeBytes(piece, 0, static_cast<int>(n));
    return static_cast<int>(n);
}

// CLOSED also covers a time-out, which timedOut tells apart. TOO_LONG means the ring is full
// without a CR LF in it, so waiting for more could not help.
SimpleHttpRequester::LineResult SimpleHttpRequester::takeLine(std::string* line) {
    for (;;) {
        const int buffered = readBuffer.available();
        // scanPosition survives between rounds, so examined bytes are not searched again. The last
        // buffered byte is left for the next round, as it may be half of a pair: with "AB\r"
        // buffered the scan stops at 2 and finds the line end there once '\n' arrives.
        for (; scanPosition + 1 < buffered; ++scanPosition) {
            if (readBuffer.peek(scanPosition) == '\r' && readBuffer.peek(scanPosition + 1) == '\n') {
                line->assign(static_cast<size_t>(scanPosition), '\0');
                if (scanPosition > 0) readBuffer.readBytes(&(*line)[0], 0, scanPosition);
                readBuffer.skip(2);
                // "HTTP/1.1 200 OK" is 15 bytes long and adds 17, its CR LF included.
                headerBytes += scanPosition + 2;
                scanPosition = 0;
                return LINE;
            }
        }
        if (readBuffer.freespace() == 0) return TOO_LONG;
        if (fillReadBuffer() <= 0) return CLOSED;
    }
}

void SimpleHttpRequester::readHeader() {
    while (!headersComplete) {
        std::string line;
        const LineResult r = takeLine(&line);
        // A server may close an idle kept connection just as the request goes out. Only that case
        // is repeated: a reused connection, not one byte received and no time-out. If the resend
        // fails too, the test below breaks off.
        if (r == CLOSED && reused && received == 0 && !timedOut && resendOnFreshConnection()) continue;
        if (r != LINE || headerBytes > MAX_HEADER_BYTES) {
            breakOff();
            return;
        }
        if (responseCode == 0) {
            int code = 0;
            // "HTTP/1.1 404 Not Found" gives 404. Suppressed conversions do not count, so a match
            // returns 1, even without a reason text. Any other line leaves responseCode at 0 and
            // is dropped, though its bytes count towards the limit.
            if (line.compare(0, 8, "HTTP/1.1") == 0 && sscanf(line.c_str(), "%*s %d %*s", &code) == 1) responseCode = code;
            continue;
        }
        if (line.empty()) {
            endOfHeaders();
        } else {
            processResponseHeader(line);
            if (broken) return;
        }
    }
}

// Headers that frame the body go into the state readData works from; the others are stored. A line
// without a colon becomes a name with an empty value.
void SimpleHttpRequester::processResponseHeader(const std::string& line) {
    const size_t colon = line.find(':');
    const std::string name = line.substr(0, colon);
    std::string value;
    if (colon != std::string::npos) {
        const size_t start = line.find_first_not_of(' ', colon + 1);
        if (start != std::string::npos) value = line.substr(start);
    }
    // Header names are case-insensitive: a length in another case is a length all the same.
    if (Container::Ascii::startsWithIgnoreCase(name, "Content-Length")) {
        int64_t length = 0;
        if (!leadingDecimal(value, &length)) length = 0;
        // Two different lengths leave the body's end unknown.
        if (lengthGiven && contentLength != length) {
            breakOff();
            return;
        }
        contentLength = length;
        lengthGiven = true;
        return;
    }
    if (Container::Ascii::startsWithIgnoreCase(name, "Transfer-Encoding") && Container::Ascii::startsWithIgnoreCase(value, "chunked")) {
        chunked = true;
        return;
    }
    if (Container::Ascii::equalsIgnoreCase(name, "Connection") && Container::Ascii::containsIgnoreCase(value, "close")) keepAlive = false;
    // insert keeps the first value when the same name comes again; names that differ in case are
    // separate entries.
    headers.insert(std::make_pair(name, value));
}

void SimpleHttpRequester::endOfHeaders() {
    headersComplete = true;
    headerBytes = 0;
    // Answers that never carry a body, whatever their headers say.
    const bool bodiless =
        method == "HEAD" || responseCode == 204 || responseCode == 304 || (responseCode >= 100 && responseCode < 200);
    if (bodiless) {
        chunked = false;
        contentLength = 0;
    }
    // With no body to read, the exchange is complete right here, and the next readData returns -1.
    // keepAlive must be settled before endOfBody, which decides by it whether to close.
    if (!hasResponseData()) {
        // Neither a length nor chunks: a body, if any, would end only with the connection, so
        // the connection serves no further request.
        if (!bodiless && !lengthGiven) keepAlive = false;
        endOfBody();
    }
}

void SimpleHttpRequester::endOfBody() {
    bodyComplete = true;
    if (!keepAlive) closeConnection();
}

// Returns 0 even when reading the headers broke off; failed() is true then and the response code
// is 0.
int SimpleHttpRequester::readResponseHeaders() {
    if (!connected && bodyComplete) return -1;
    if (headersComplete) return 1;
    readHeader();
    return 0;
}

bool SimpleHttpRequester::isComplete() const { return !broken && headersComplete && bodyComplete; }

// Returns the size of the next chunk, or -1 when the line is malformed or does not arrive.
// "1A;x=1" gives 1 * 16 + 10 = 26, while "0x10" stops at the 'x' and is refused.
int64_t SimpleHttpRequester::getChunkSize() {
    std::string line;
    if (chunkDataEnded) {
        // The data of a chunk ends with CR LF and nothing else.
        if (takeLine(&line) != LINE || !line.empty()) return -1;
        chunkDataEnded = false;
    }
    if (takeLine(&line) != LINE) return -1;
    // A size line is bounded by the ring; only the trailer lines are counted.
    headerBytes = 0;
    int64_t size = 0;
    size_t i = 0;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        size = size * 16 + digit;
        if (size > MAX_CHUNK_SIZE) return -1;
    }
    // At least one digit, then only blanks or a chunk extension: a sign, "0x" or any other text
    // is no size.
    if (i == 0) return -1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] != ';') return -1;
    return size;
}

// Reads the headers first if the caller has not done so. A body with a length is complete as soon
// as its last byte is handed out, but a chunked one only in the call that returns -1, after the
// trailer. A caller must read up to that -1 for the connection to be reused.
int SimpleHttpRequester::readData(char* buffer, int offset, int size) {
    if (broken || bodyComplete) return -1;
    if (!headersComplete) {
        readHeader();
        if (!headersComplete) return -1;
        if (bodyComplete) return -1;
    }
    if (size <= 0) return 0;
    // Tested before contentLength, so chunked coding decides the framing when an answer names
    // both.
    if (chunked) {
        if (chunkRemaining == -1) {
            chunkRemaining = getChunkSize();
            if (chunkRemaining == -1) {
                breakOff();
                return -1;
            }
        }
        if (chunkRemaining == 0) {
            // The last chunk: trailer lines up to the empty line that ends the body.
            std::string line;
            headerBytes = 0;
            do {
                if (takeLine(&line) != LINE || headerBytes > MAX_HEADER_BYTES) {
                    breakOff();
                    return -1;
                }
            } while (!line.empty());
            chunkRemaining = -1;
            endOfBody();
            return -1;
        }
        // Buffered bytes are used up first, as the start of the body often arrives together with
        // the headers. The socket is read only when the ring is empty.
        if (readBuffer.available() == 0 && fillReadBuffer() <= 0) {
            breakOff();
            return -1;
        }
        // Stops at the end of the chunk, because the CR LF and the next size line follow in the
        // same ring. A chunk of 26 bytes read with a size of 10 gives at most 10, 10 and 6.
        const int n = readBuffer.readBytes(buffer, offset, smaller(size, chunkRemaining));
        chunkRemaining -= n;
        if (chunkRemaining == 0) {
            chunkRemaining = -1;
            chunkDataEnded = true;
        }
        return n;
    }
    if (readBuffer.available() == 0 && fillReadBuffer() <= 0) {
        // Closed or silent before the announced length.
        breakOff();
        return -1;
    }
    // Takes no byte beyond the announced length: with 5000 announced and 4096 read, at most 904
    // are taken even if size is larger.
    const int n = readBuffer.readBytes(buffer, offset, smaller(size, contentLength - bytesRead));
    bytesRead += n;
    if (bytesRead == contentLength) endOfBody();
    return n;
}

// Sends outside the prepared request, without the poll that sendAll does first. The count returned
// may be smaller than length, and the caller must then send the rest itself.
int SimpleHttpRequester::writeData(char* buffer, int offset, int length) {
    if (!connected || sock < 0) return -1;
    ssize_t n;
    do {
        n = send(sock, buffer + offset, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}
