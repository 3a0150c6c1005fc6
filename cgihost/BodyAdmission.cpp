#include "BodyAdmission.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ClientFile.h"
#include "ClientPath.h"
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

// Bodies admitted and not yet whole are promised room: each its length and its margin
// (CommonPlugin::bodyMargin) while it can still come, that is until its request reaches the
// responder (the body whole in lighttpd's files by then, which take its room themselves), and its
// margin alone while lighttpd passes it on, until the same HTTP/1 connection sends another request
// or lighttpd's connection with the client is no longer open (the client left, or lighttpd dropped
// it as idle). What a body has come so far is in lighttpd's files already, whose room the storage
// no longer counts free: that much of its promise is credited (written), as the kernel's counters
// of its connection last told, so that no byte is counted twice.
// A promise is one connection: lighttpd's socket with both its ends, and its identity (a socket
// of the same ends made later, the client's port given out again, is another connection). Its
// connection is looked at only when a body finds no room, and then at most once in LOOK_INTERVAL
// for all admissions: all the promises of one client address, in one dump of the kernel's socket
// diagnostics filtered by the kernel, or where they cannot be asked one read of the connection
// table. Where neither can be read, a promise lasts PROMISE_LIFETIME.
const std::chrono::minutes PROMISE_LIFETIME(10);
const std::chrono::milliseconds LOOK_INTERVAL(50);
const char* const TCP_TABLE = "/proc/net/tcp";

struct Promise {
    unsigned long long id;
    unsigned long long length;
    unsigned long long margin;
    bool arrived;  // at the responder: the margin alone is promised
    std::chrono::steady_clock::time_point arrivedAt;
    std::chrono::steady_clock::time_point until;
    // lighttpd's socket of the connection, when both its ends are IPv4 ones. Its identity is
    // known (lookable) when the kernel or its table was asked about it at the promise; its cookie
    // and inode are 0 where it was not found then. Its bytesRead then (when readKnown) are the
    // head and what lighttpd had read with it, none of it in a body file yet.
    bool hasEnds;
    bool lookable;
    LinuxCommon::TcpEnds ends;
    LinuxCommon::TcpSocket socket;
    // The file system the body is written to (its device + 1, 0 when not known), and how much
    // of what the body has come so far takes off its room there: all of it on the card with
    // lighttpd's files, half on the internal storage with them (its share is half its free room),
    // else none. Of all the room, half where lighttpd's files go to the internal storage.
    unsigned long long target;
    int targetCreditShift;  // -1: none
    int creditShift;
    unsigned long long written;  // of the body, in lighttpd's files, when last looked at

    // Lengths beyond any storage stay beyond it when added, a few thousand of them.
    unsigned long long counted() const {
        const unsigned long long BEYOND = 1ULL << 50;
        return std::min(BEYOND, arrived ? margin : length + margin);
    }
    // What of it the storage no longer counts free.
    unsigned long long credit() const { return arrived ? 0 : std::min(written, length); }
};

// What a group of promises claims: their sum, less what they have written.
struct Claim {
    unsigned long long total = 0;
    unsigned long long credit = 0;
    unsigned long long need(unsigned long long mine) const {
        const unsigned long long held = total - std::min(total, credit);
        return held > ~0ULL - mine ? ~0ULL : held + mine;
    }
};

// By connection, both its ends (HTTP/2 would bring several requests on one), with their claims,
// all and by target, and how many of them cannot be looked at, kept as they change: an admission
// that fits walks none.
class Promises {
public:
    typedef std::multimap<std::string, Promise>::iterator iterator;
    iterator begin() { return _all.begin(); }
    iterator end() { return _all.end(); }
    iterator find(const std::string& key) { return _all.find(key); }
    bool empty() const { return _all.empty(); }
    size_t unlookable() const { return _unlookable; }
    const Claim& all() const { return _claim; }
    Claim onTarget(unsigned long long target) const {
        const auto it = _byTarget.find(target);
        return it == _byTarget.end() ? Claim() : it->second;
    }

    void insert(const std::string& key, const Promise& promise) {
        add(_all.insert({key, promise})->second, true);
        if (!promise.lookable) ++_unlookable;
    }
    iterator erase(iterator it) {
        add(it->second, false);
        if (!it->second.lookable) --_unlookable;
        return _all.erase(it);
    }
    void erase(const std::string& key) {
        for (auto it = _all.find(key); it != _all.end() && it->first == key;) it = erase(it);
    }
    void arrive(iterator it) {
        add(it->second, false);
        it->second.arrived = true;
        it->second.arrivedAt = std::chrono::steady_clock::now();
        add(it->second, true);
    }
    void wrote(iterator it, unsigned long long written) {
        add(it->second, false);
        it->second.written = std::max(it->second.written, written);
        add(it->second, true);
    }

private:
    void add(const Promise& promise, bool in) {
        apply(&_claim, promise.counted(), promise.credit() >> promise.creditShift, in);
        if (promise.target == 0) return;
        Claim& target = _byTarget[promise.target];
        apply(&target, promise.counted(),
              promise.targetCreditShift < 0 ? 0 : promise.credit() >> promise.targetCreditShift, in);
        if (!in && target.total == 0) _byTarget.erase(promise.target);
    }
    static void apply(Claim* claim, unsigned long long counted, unsigned long long credit, bool in) {
        if (in) {
            claim->total += counted;
            claim->credit += credit;
        } else {
            claim->total -= counted;
            claim->credit -= credit;
        }
    }

    std::multimap<std::string, Promise> _all;
    Claim _claim;
    std::map<unsigned long long, Claim> _byTarget;
    size_t _unlookable = 0;
};

std::mutex promisesLock;
Promises promises;
unsigned long long lastPromise = 0;
// One look at the promises' connections at a time, the others waiting for what it finds.
std::condition_variable lookDone;
bool looking = false;
bool lookedOnce = false;
std::chrono::steady_clock::time_point lastLook;
// Promises that came whole since the last look began, or that it found open just after they came:
// their connections may close any moment (lighttpd closes one once it has answered), so a body short
// of room looks again at once. Beside held promises only, looks wait their interval.
unsigned long long arrivedSinceLook = 0;
const std::chrono::milliseconds JUST_ARRIVED(250);
// The promises the last look saw (those up to this id): one made while it ran (a client's head
// that lighttpd passed on late, whose client may have left already) is looked at in another round.
unsigned long long lookCovered = 0;
const int LOOK_ROUNDS = 3;

// The client's connection as lighttpd's socket has it, both ends: lighttpd sends a request's
// authorizer and responder rounds with them.
std::string connectionKey(FastCGIConnection& connection) {
    const auto param = [&](const char* name) {
        const char* value = connection.getParam(name);
        return std::string(value ? value : "");
    };
    return param("SERVER_ADDR") + ":" + param("SERVER_PORT") + " " + param("REMOTE_ADDR") + ":" + param("REMOTE_PORT");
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
// inodes; false with *error when the table cannot be read.
bool openConnections(std::map<std::string, uint64_t>* open, int* error) {
    FILE* table = fopen(TCP_TABLE, "re");
    if (table == nullptr) {
        *error = errno != 0 ? errno : EIO;
        return false;
    }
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

// Neither the kernel's socket diagnostics nor its table can be read: said at most once a minute.
void noteBlind(int diagnosticsError, int tableError) {
    static std::mutex lock;
    static std::chrono::steady_clock::time_point last;
    static bool said = false;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> hold(lock);
        if (said && now - last < std::chrono::minutes(1)) return;
        said = true;
        last = now;
    }
    admissionLog()->warning(
        "No connection can be looked up: the kernel's socket diagnostics cannot be asked (errno %d: %s) and %s cannot "
        "be read (errno %d: %s). The room promised to a body now lasts ten minutes, whether its client stays or leaves",
        diagnosticsError, strerror(diagnosticsError > 0 ? diagnosticsError : EIO), TCP_TABLE, tableError,
        strerror(tableError > 0 ? tableError : EIO));
}

// Whether the socket found now is the one a promise was made on: the same cookie, or where the
// table told of it, the same inode; by its ends alone where neither was known.
bool sameSocket(const LinuxCommon::TcpSocket& then, const LinuxCommon::TcpSocket& now) {
    if (then.cookie != 0 && now.cookie != 0) return then.cookie == now.cookie;
    if (then.inode != 0 && now.inode != 0) return then.inode == now.inode;
    return true;
}

// The socket of a new promise's connection, asked exactly (one question, whatever the promises):
// false where neither the kernel nor its table can tell.
bool identify(Promise* promise) {
    int diagnosticsError = 0, tableError = 0;
    LinuxCommon::TcpSocket found;
    const LinuxCommon::TcpLookup r = LinuxCommon::findTcpSocket(promise->ends, &found, &diagnosticsError);
    if (r != LinuxCommon::TcpLookup::unavailable) {
        if (r == LinuxCommon::TcpLookup::found && found.established()) promise->socket = found;
        return true;
    }
    std::map<std::string, uint64_t> open;
    if (!openConnections(&open, &tableError)) {
        noteBlind(diagnosticsError, tableError);
        return false;
    }
    const auto it = open.find(tableKey(promise->ends));
    if (it != open.end()) {
        promise->socket.state = TCP_ESTABLISHED;
        promise->socket.inode = it->second;
    }
    return true;
}

// A promise's connection as it was when the promise was made.
struct Look {
    unsigned long long id;
    LinuxCommon::TcpEnds ends;
    LinuxCommon::TcpSocket socket;
};

// A connection's two ends as two numbers, quick to compare among thousands.
typedef std::pair<uint64_t, uint64_t> EndsKey;
EndsKey endsKey(const LinuxCommon::TcpEnds& ends) {
    return EndsKey(static_cast<uint64_t>(ends.localAddress) << 16 | ends.localPort,
                   static_cast<uint64_t>(ends.remoteAddress) << 16 | ends.remotePort);
}

// Which of the connections are still open (alive, with what the kernel tells of them now) and
// which are gone: one dump of the kernel's socket diagnostics for each server end and client
// address, else one read of its table. False when neither can be read: then neither has any.
bool lookAt(const std::vector<Look>& looks, std::map<unsigned long long, LinuxCommon::TcpSocket>* alive,
            std::set<unsigned long long>* gone) {
    // By server end and client address (the client's port 0), with the families to dump.
    std::map<EndsKey, std::pair<LinuxCommon::TcpEnds, std::set<int> > > groups;
    for (const Look& look : looks) {
        LinuxCommon::TcpEnds group = look.ends;
        group.remotePort = 0;
        auto& entry = groups[endsKey(group)];
        entry.first = group;
        entry.second.insert(look.socket.family == AF_INET6 ? AF_INET6 : AF_INET);
    }
    std::map<EndsKey, LinuxCommon::TcpSocket> open;
    int diagnosticsError = 0;
    bool asked = true;
    std::vector<LinuxCommon::TcpConnection> found;
    for (auto group = groups.begin(); asked && group != groups.end(); ++group) {
        for (int family : group->second.second) {
            found.clear();
            if (LinuxCommon::establishedTcpSockets(group->second.first, family, &found, &diagnosticsError) ==
                LinuxCommon::TcpLookup::unavailable) {
                asked = false;
                break;
            }
            for (const LinuxCommon::TcpConnection& c : found) open[endsKey(c.ends)] = c.socket;
        }
    }
    if (!asked) {
        open.clear();
        std::map<std::string, uint64_t> table;
        int tableError = 0;
        if (!openConnections(&table, &tableError)) {
            noteBlind(diagnosticsError, tableError);
            return false;
        }
        for (const Look& look : looks) {
            const auto it = table.find(tableKey(look.ends));
            if (it == table.end()) continue;
            LinuxCommon::TcpSocket socket;
            socket.state = TCP_ESTABLISHED;
            socket.inode = it->second;
            open[endsKey(look.ends)] = socket;
        }
    }
    for (const Look& look : looks) {
        const auto it = open.find(endsKey(look.ends));
        if (it != open.end() && sameSocket(look.socket, it->second))
            (*alive)[look.id] = it->second;
        else
            gone->insert(look.id);
    }
    return true;
}

// Under promisesLock: what a look found, in one walk. Those gone go; the others are credited what
// lighttpd has read of their bodies since, all in its files by now.
void applyLook(const std::map<unsigned long long, LinuxCommon::TcpSocket>& alive, const std::set<unsigned long long>& gone) {
    const auto lookedAt = std::chrono::steady_clock::now();
    for (auto it = promises.begin(); it != promises.end();) {
        if (gone.count(it->second.id) != 0) {
            it = promises.erase(it);
            continue;
        }
        if (it->second.arrived && lookedAt - it->second.arrivedAt < JUST_ARRIVED) ++arrivedSinceLook;
        const auto now = alive.find(it->second.id);
        if (now != alive.end() && now->second.readKnown && it->second.socket.readKnown &&
            now->second.bytesRead > it->second.socket.bytesRead) {
            promises.wrote(it, now->second.bytesRead - it->second.socket.bytesRead);
        }
        ++it;
    }
}

// The body's target: the file system a julf PUT writes to. An upload names its folder in its
// body, which is not read yet: it has none.
void findTarget(FastCGIConnection& connection, const std::string& path, Promise* promise,
                unsigned long long* room) {
    const char* method = connection.getParam("REQUEST_METHOD");
    if (method == nullptr || strcmp(method, "PUT") != 0) return;
    if (path.compare(0, strlen(RAW_FILE_PREFIX), RAW_FILE_PREFIX) != 0) return;
    const std::string file = path.substr(strlen(RAW_FILE_PREFIX));
    std::string resolved;
    CommonPlugin::BodyTarget target;
    if (file.empty() || !CommonPlugin::resolveClientPath(file, CommonPlugin::PathUse::TARGET, &resolved) ||
        !CommonPlugin::bodyTarget(resolved, &target))
        return;
    promise->target = target.device + 1;
    promise->targetCreditShift = !target.keepsBodyFiles ? -1 : target.internal ? 1 : 0;
    *room = target.room;
}

// Admits the body, promising it its length and margin; false when it has no room, in all or on
// its target. The promises' connections are not looked at while the room is enough, so an
// admission costs the same beside any number of promises; when it is short, they are, with no
// lock held and at most once in LOOK_INTERVAL, admissions meanwhile taking what the last look
// found, so that a refusal costs no more beside many promises. The sums and the promise are made
// under promisesLock, and only promises found gone are dropped, so two admissions at once never
// take the same room.
bool admit(FastCGIConnection& connection, unsigned long long length, const std::string& path) {
    const std::string key = connectionKey(connection);
    {
        std::lock_guard<std::mutex> hold(promisesLock);
        // An HTTP/1 connection sends its next request only once the last one's body is whole and
        // passed on.
        if (!isHttp2(connection)) promises.erase(key);
        // lighttpd keeps it in memory: it takes no room, whatever the others were promised.
        if (length <= CommonPlugin::BODY_IN_MEMORY_BYTES) return true;
    }
    Promise promise = Promise();
    promise.length = length;
    promise.margin = CommonPlugin::bodyMargin(length);
    promise.hasEnds = endsOf(connection, &promise.ends);
    promise.lookable = promise.hasEnds && identify(&promise);
    promise.creditShift = CommonPlugin::bodyFilesOnInternal() ? 1 : 0;
    promise.targetCreditShift = -1;
    unsigned long long targetRoom = 0;
    findTarget(connection, path, &promise, &targetRoom);
    const unsigned long long mine = promise.counted();
    // Past the target's room alone, no look at the others can help.
    if (promise.target != 0 && mine > targetRoom) return false;

    bool blind = false;  // no connection could be looked at: promises last their lifetime
    for (int round = 0;; ++round) {
        std::unique_lock<std::mutex> hold(promisesLock);
        const auto now = std::chrono::steady_clock::now();
        // Where they cannot be looked at, those past their lifetime go.
        if (promises.unlookable() > 0 || blind) {
            for (auto it = promises.begin(); it != promises.end();) {
                const Promise& held = it->second;
                const bool expired = held.until < now && (!held.lookable || blind);
                it = expired ? promises.erase(it) : std::next(it);
            }
        }
        // Admitted promises sum to no more than some storage's room; this one may not.
        const bool fits = CommonPlugin::roomForBody(promises.all().need(mine)) &&
                          (promise.target == 0 || promises.onTarget(promise.target).need(mine) <= targetRoom);
        if (fits) {
            promise.id = ++lastPromise;
            promise.until = now + PROMISE_LIFETIME;
            promises.insert(key, promise);
            return true;
        }
        const bool allLooked = lastPromise <= lookCovered;
        if ((round > 0 && allLooked) || round >= LOOK_ROUNDS || blind || !CommonPlugin::roomForBody(mine)) return false;
        if (looking) {
            // Another admission looks: what it finds is new enough.
            lookDone.wait(hold, [] { return !looking; });
            continue;
        }
        if (lookedOnce && now - lastLook < LOOK_INTERVAL && arrivedSinceLook == 0 && allLooked) return false;
        std::vector<Look> looks;
        for (const auto& held : promises) {
            if (held.second.lookable) looks.push_back(Look{held.second.id, held.second.ends, held.second.socket});
        }
        if (looks.empty()) return false;
        looking = true;
        arrivedSinceLook = 0;
        const unsigned long long covers = lastPromise;
        hold.unlock();
        std::map<unsigned long long, LinuxCommon::TcpSocket> alive;
        std::set<unsigned long long> gone;
        // Where nothing can be looked at, those past their lifetime go at the next round.
        const bool looked = lookAt(looks, &alive, &gone);
        hold.lock();
        if (looked) applyLook(alive, gone);
        blind = !looked;
        if (looked) lookCovered = covers;
        lookedOnce = true;
        lastLook = std::chrono::steady_clock::now();
        looking = false;
        lookDone.notify_all();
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
    // The authorizer is told no script name: the path as the client wrote it.
    const char* uri = fastcgi->getParam("REQUEST_URI");
    const std::string target = uri ? uri : "";
    const std::string path = StringUtility::urlDecode(target.substr(0, target.find('?')), false);
    if (admit(*fastcgi, length, path)) return false;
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
    const std::string key = connectionKey(*fastcgi);
    std::lock_guard<std::mutex> hold(promisesLock);
    if (!isHttp2(*fastcgi)) {
        // The body being passed on keeps its margin; an earlier request's is done with.
        for (auto it = promises.find(key); it != promises.end() && it->first == key;) {
            if (it->second.arrived) {
                it = promises.erase(it);
            } else {
                promises.arrive(it);
                ++arrivedSinceLook;
                ++it;
            }
        }
        return;
    }
    ++arrivedSinceLook;
    // One of the connection's requests: the promise of its length.
    unsigned long long length = 0;
    const bool announced = announcedLength(*fastcgi, &length);
    for (auto it = promises.find(key); it != promises.end() && it->first == key; ++it) {
        if (announced && it->second.length != length) continue;
        promises.erase(it);
        return;
    }
}

}  // namespace Container
