#include "BodyAdmission.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ClientFile.h"
#include "FastCGIConnection.h"
#include "UploadBuffers.h"
#include "linux-common/LinuxCommon.h"

namespace Container {

namespace {

Logger* admissionLog() {
    static Logger* logger = Logger::logger("BodyAdmission");
    return logger;
}

const char* const UPLOAD_URL = "/ws/fcgiphp/ws_upload_file";
const char* const RAW_FILE_PREFIX = "/ws/fcgiphp/julf";

// The length the client announced; false without one (or one lighttpd would not have taken).
bool announcedLength(FastCGIConnection& connection, unsigned long long* length) {
    // The authorizer is told the request's headers, not CONTENT_LENGTH.
    const char* text = connection.getParam("HTTP_CONTENT_LENGTH");
    if (text == nullptr) text = connection.getParam("CONTENT_LENGTH");
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    *length = strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

// Bodies admitted and not yet whole take no room yet: each is promised its length while it can
// still come, that is until its request reaches the responder (the body whole in lighttpd's files
// by then), the same HTTP/1 connection sends another request, or lighttpd's connection with the
// client is no longer open (the client left, or lighttpd dropped it as idle). What a promised
// body has written counts twice meanwhile, so admissions side with room.
// A connection is known by lighttpd's socket: a socket of the same ends made later (the client's
// port given out again) is another connection. The kernel's socket diagnostics are asked about
// it; where they cannot be, its connection table is read, and where neither can, a promise lasts
// PROMISE_LIFETIME.
const std::chrono::minutes PROMISE_LIFETIME(10);
const char* const TCP_TABLE = "/proc/net/tcp";

struct Promise {
    unsigned long long id;
    unsigned long long length;
    std::chrono::steady_clock::time_point until;
    // lighttpd's socket of the connection, when both its ends are IPv4 ones; its cookie and
    // inode are 0 where it was not found.
    bool hasEnds;
    LinuxCommon::TcpEnds ends;
    LinuxCommon::TcpSocket socket;
};

std::mutex promisesLock;
// By client connection: HTTP/2 brings several requests on one.
std::multimap<std::string, Promise> promises;
unsigned long long lastPromise = 0;

// The client's connection: lighttpd sends a request's authorizer and responder rounds with it.
std::string clientKey(FastCGIConnection& connection) {
    const char* address = connection.getParam("REMOTE_ADDR");
    const char* port = connection.getParam("REMOTE_PORT");
    return std::string(address ? address : "") + ":" + (port ? port : "");
}

bool isHttp2(FastCGIConnection& connection) {
    const char* protocol = connection.getParam("SERVER_PROTOCOL");
    return protocol != nullptr && strncmp(protocol, "HTTP/2", 6) == 0;
}

// An IPv4 end; false when it is not one.
bool ipv4End(const char* address, const char* port, uint32_t* networkAddress, uint16_t* number) {
    struct in_addr in;
    if (address == nullptr || port == nullptr || inet_pton(AF_INET, address, &in) != 1) return false;
    char* end = nullptr;
    const unsigned long value = strtoul(port, &end, 10);
    if (end == port || *end != '\0' || value > 65535) return false;
    *networkAddress = in.s_addr;
    *number = static_cast<uint16_t>(value);
    return true;
}

// lighttpd's socket of the connection: its end is the server's, the other the client's.
bool endsOf(FastCGIConnection& connection, LinuxCommon::TcpEnds* ends) {
    return ipv4End(connection.getParam("SERVER_ADDR"), connection.getParam("SERVER_PORT"), &ends->localAddress,
                   &ends->localPort) &&
           ipv4End(connection.getParam("REMOTE_ADDR"), connection.getParam("REMOTE_PORT"), &ends->remoteAddress,
                   &ends->remotePort);
}

// "LOCAL REMOTE" as the kernel's table writes them.
std::string tableKey(const LinuxCommon::TcpEnds& ends) {
    char text[64];
    snprintf(text, sizeof text, "%08X:%04X %08X:%04X", static_cast<unsigned>(ends.localAddress),
             static_cast<unsigned>(ends.localPort), static_cast<unsigned>(ends.remoteAddress),
             static_cast<unsigned>(ends.remotePort));
    return text;
}

// The open (established) TCP connections of this network, "LOCAL REMOTE", and their sockets'
// inodes; false when the table cannot be read.
bool openConnections(std::map<std::string, uint64_t>* open) {
    FILE* table = fopen(TCP_TABLE, "re");
    if (table == nullptr) return false;
    char line[512];
    if (fgets(line, sizeof line, table) != nullptr) {  // the header line
        char local[64], remote[64];
        unsigned state = 0;
        unsigned long long inode = 0;
        while (fgets(line, sizeof line, table) != nullptr) {
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
            const int read =
                sscanf(line, " %*[0-9]: %63s %63s %X %*X:%*X %*X:%*X %*X %*u %*u %llu", local, remote, &state, &inode);
            if (read == 4 && state == 0x01) (*open)[std::string(local) + " " + remote] = inode;
        }
    }
    fclose(table);
    return true;
}

// Whether the socket found now is the one a promise was made on: the same cookie, or where the
// table told of it, the same inode; by its ends alone where neither was known.
bool sameSocket(const LinuxCommon::TcpSocket& then, const LinuxCommon::TcpSocket& now) {
    if (then.cookie != 0 && now.cookie != 0) return then.cookie == now.cookie;
    if (then.inode != 0 && now.inode != 0) return then.inode == now.inode;
    return true;
}

// A promise's connection as it was when the promise was made.
struct Look {
    unsigned long long id;
    LinuxCommon::TcpEnds ends;
    LinuxCommon::TcpSocket socket;
};

// Which of the connections are still open (alive) and which are gone, by the kernel's socket
// diagnostics, else by one read of its table; *own is the body's own connection's socket when
// found. Neither set has a promise whose connection could not be looked at.
void lookAt(const std::vector<Look>& looks, const Promise& body, LinuxCommon::TcpSocket* own,
            std::set<unsigned long long>* alive, std::set<unsigned long long>* gone) {
    bool asked = true;
    if (body.hasEnds) {
        LinuxCommon::TcpSocket found;
        const LinuxCommon::TcpLookup r = LinuxCommon::findTcpSocket(body.ends, &found);
        if (r == LinuxCommon::TcpLookup::found && found.established()) *own = found;
        asked = r != LinuxCommon::TcpLookup::unavailable;
    }
    for (size_t i = 0; asked && i < looks.size(); ++i) {
        LinuxCommon::TcpSocket now;
        const LinuxCommon::TcpLookup r = LinuxCommon::findTcpSocket(looks[i].ends, &now);
        if (r == LinuxCommon::TcpLookup::unavailable) {
            asked = false;
        } else if (r == LinuxCommon::TcpLookup::found && now.established() && sameSocket(looks[i].socket, now)) {
            alive->insert(looks[i].id);
        } else {
            gone->insert(looks[i].id);
        }
    }
    if (asked) return;
    alive->clear();
    gone->clear();
    *own = LinuxCommon::TcpSocket();
    std::map<std::string, uint64_t> open;
    if (!openConnections(&open)) return;
    if (body.hasEnds) {
        const auto it = open.find(tableKey(body.ends));
        if (it != open.end()) {
            own->state = TCP_ESTABLISHED;
            own->inode = it->second;
        }
    }
    for (const Look& look : looks) {
        const auto it = open.find(tableKey(look.ends));
        LinuxCommon::TcpSocket now;
        now.inode = it == open.end() ? 0 : it->second;
        if (it != open.end() && sameSocket(look.socket, now))
            alive->insert(look.id);
        else
            gone->insert(look.id);
    }
}

// Admits the body, promising it its length; false when it has no room. The kernel is asked
// about the promises' connections with no lock held, so that bodies of different clients are
// admitted side by side. The sum and the promise are made under promisesLock, and only promises
// found gone are dropped there, so two admissions at once never take the same room.
bool admit(FastCGIConnection& connection, unsigned long long length) {
    const std::string key = clientKey(connection);
    std::vector<Look> looks;
    {
        std::lock_guard<std::mutex> hold(promisesLock);
        // An HTTP/1 connection sends its next request only once the last one's body is whole.
        if (!isHttp2(connection)) promises.erase(key);
        // lighttpd keeps it in memory: it takes no room, whatever the others were promised.
        if (length <= CommonPlugin::BODY_IN_MEMORY_BYTES) return true;
        for (const auto& held : promises)
            if (held.second.hasEnds) looks.push_back(Look{held.second.id, held.second.ends, held.second.socket});
    }
    Promise promise = Promise();
    promise.length = length;
    promise.hasEnds = endsOf(connection, &promise.ends);
    std::set<unsigned long long> looked, alive, gone;
    for (const Look& look : looks) looked.insert(look.id);
    lookAt(looks, promise, &promise.socket, &alive, &gone);

    // A promise made while the others were looked at is counted as it stands; before a refusal
    // it is looked at too (a few rounds at most), so that a body refused had no room indeed.
    const int ROUNDS = 3;
    for (int round = 1;; ++round) {
        std::unique_lock<std::mutex> hold(promisesLock);
        const auto now = std::chrono::steady_clock::now();
        unsigned long long promised = 0;
        for (auto it = promises.begin(); it != promises.end();) {
            const unsigned long long id = it->second.id;
            // One not looked at (made meanwhile, or its connection unknown) lasts its lifetime.
            if (gone.count(id) != 0 || (alive.count(id) == 0 && it->second.until < now)) {
                it = promises.erase(it);
                continue;
            }
            promised += it->second.length;
            ++it;
        }
        // Lengths beyond any storage stay beyond it when added.
        const unsigned long long need = promised > ~0ULL - length ? ~0ULL : length + promised;
        if (CommonPlugin::roomForBody(need)) {
            promise.id = ++lastPromise;
            promise.until = now + PROMISE_LIFETIME;
            promises.insert({key, promise});
            return true;
        }
        std::vector<Look> more;
        for (const auto& held : promises) {
            if (round < ROUNDS && held.second.hasEnds && looked.count(held.second.id) == 0)
                more.push_back(Look{held.second.id, held.second.ends, held.second.socket});
        }
        if (more.empty()) return false;
        hold.unlock();
        for (const Look& look : more) looked.insert(look.id);
        Promise none = Promise();
        LinuxCommon::TcpSocket unused;
        std::set<unsigned long long> moreAlive, moreGone;
        lookAt(more, none, &unused, &moreAlive, &moreGone);
        alive.insert(moreAlive.begin(), moreAlive.end());
        gone.insert(moreGone.begin(), moreGone.end());
    }
}

void answer(HttpResponse& response, int status, const std::string& type, const std::string& body) {
    response.setStatus(status);
    response.setHeader("Cache-Control", "no-store");
    if (!type.empty()) response.setHeader("Content-Type", type);
    response.setHeader("Content-Length", std::to_string(body.size()));
    // The body is never read: the connection cannot serve another request.
    response.setHeader("Connection", "close");
    response.commitHeaders();
    if (!body.empty()) response.outputStream() << body;
}

}  // namespace

bool refusedForBodyRoom(HttpConnection& connection) {
    FastCGIConnection* fastcgi = dynamic_cast<FastCGIConnection*>(&connection);
    unsigned long long length = 0;
    if (fastcgi == nullptr) return false;
    if (!announcedLength(*fastcgi, &length)) {
        // lighttpd takes a POST only with a length or chunked, and tells the authorizer neither:
        // one without a length is chunked. Any other method without a length may have no body
        // at all: it is taken, lighttpd stopping a body beyond its memory's bound with 413.
        const char* method = fastcgi->getParam("REQUEST_METHOD");
        if (method == nullptr || strcmp(method, "POST") != 0) return false;
        admissionLog()->warning("Refused a body without a length");
        answer(connection.response(), 411, "text/plain", "A body needs its length (Content-Length)\n");
        return true;
    }
    if (admit(*fastcgi, length)) return false;
    // The authorizer is told no script name: the path as the client wrote it.
    const char* uri = fastcgi->getParam("REQUEST_URI");
    const std::string target = uri ? uri : "";
    const std::string path = StringUtility::urlDecode(target.substr(0, target.find('?')), false);
    admissionLog()->warning("Refused a body of %llu bytes for %s: no room to keep it", length, path.c_str());
    const std::string full = CommonPlugin::describeFileError(ENOSPC);
    if (path == UPLOAD_URL) {
        // The upload's own failure, as a hidden frame reads it: nothing was stored.
        answer(connection.response(), 507, "text/html",
               "{\"status\":\"failure\", \"description\":\"" + full + "\",\"size\":\"0\",\"destination\":[]}");
    } else if (path.compare(0, strlen(RAW_FILE_PREFIX), RAW_FILE_PREFIX) == 0) {
        answer(connection.response(), 507, "", "");
    } else {
        answer(connection.response(), 507, "text/plain", full);
    }
    return true;
}

void bodyArrived(HttpConnection& connection) {
    FastCGIConnection* fastcgi = dynamic_cast<FastCGIConnection*>(&connection);
    if (fastcgi == nullptr) return;
    const std::string key = clientKey(*fastcgi);
    std::lock_guard<std::mutex> hold(promisesLock);
    if (!isHttp2(*fastcgi)) {
        promises.erase(key);
        return;
    }
    // One of the connection's requests: the promise of its length.
    unsigned long long length = 0;
    const bool announced = announcedLength(*fastcgi, &length);
    const auto range = promises.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (announced && it->second.length != length) continue;
        promises.erase(it);
        return;
    }
}

}  // namespace Container
