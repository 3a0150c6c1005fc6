#include "FastCGIAuthenticationRequest.h"

#include <arpa/inet.h>

#include "BodyAdmission.h"
#include "FastCGIConnection.h"
#include "IPAddress.h"
#include "LogText.h"
#include "MACAddress.h"
#include "DiscoveryAPI.h"
#include "Network.h"

namespace Container {

namespace {

Logger* authenticationLog() {
    static Logger* logger = Logger::logger("FastCGIAuthenticationRequest");
    return logger;
}

std::atomic<int> discoveryStateForTesting(-1);

// Of a User-Agent, what the question about its client shows: enough to tell the program.
const size_t SHOWN_USER_AGENT_BYTES = 120;

bool isDottedIPv4(const std::string& text) {
    struct in_addr address;
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

int FastCGIAuthenticationRequest::discoveryState() {
    int standIn = discoveryStateForTesting.load();
    if (standIn >= 0) return standIn;
    SharedPtr<DiscoveryAPI> discovery = DiscoveryAPI::instance();
    return discovery ? discovery->state() : 0;
}

void FastCGIAuthenticationRequest::setDiscoveryStateForTesting(int state) { discoveryStateForTesting.store(state); }

FastCGIAuthenticationRequest::FastCGIAuthenticationRequest(const SharedPtr<HttpConnection>& connection)
    : _flags(0), _httpConnection(connection), _answered(false) {}

// The security manager's thread lets go of the connection here: when it was the last holder,
// the object goes back to its accept loop.
FastCGIAuthenticationRequest::~FastCGIAuthenticationRequest() { releaseConnection(_httpConnection); }

void FastCGIAuthenticationRequest::setShouldAskUser(bool ask) {
    if (ask)
        _flags |= ASK_USER;
    else
        _flags &= ~static_cast<unsigned>(ASK_USER);
}

void FastCGIAuthenticationRequest::setAcceptOnUnknown(bool accept) {
    if (accept)
        _flags |= ACCEPT_ON_UNKNOWN;
    else
        _flags &= ~static_cast<unsigned>(ACCEPT_ON_UNKNOWN);
}

void FastCGIAuthenticationRequest::setLocalityUnknown(bool unknown) {
    if (unknown)
        _flags |= LOCALITY_UNKNOWN;
    else
        _flags &= ~static_cast<unsigned>(LOCALITY_UNKNOWN);
}

bool FastCGIAuthenticationRequest::beginAnswer(const char* what) {
    if (_answered) {
        authenticationLog()->warning("Ignored a second answer (%s) to an authorizer request", what);
        return false;
    }
    _answered = true;
    return true;
}

void FastCGIAuthenticationRequest::run(const SharedPtr<ActiveObject::V2Runnable>& self, ActiveObject* owner) {
    std::string cause;
    try {
        AuthenticationRequest::run(self, owner);
        return;
    } catch (const std::exception& e) {
        cause = e.what();
    } catch (...) {
        cause = "an unknown exception";
    }
    if (!beginAnswer("refusal")) return;
    FastCGIConnection* fastcgi = dynamic_cast<FastCGIConnection*>(_httpConnection.get());
    if (fastcgi) fastcgi->refuseUndecided(cause);
    _httpConnection->close();
}

void FastCGIAuthenticationRequest::abandon() {
    if (!beginAnswer("stop")) return;
    FastCGIConnection* fastcgi = dynamic_cast<FastCGIConnection*>(_httpConnection.get());
    if (!fastcgi || !fastcgi->refuseUndecided("the security manager stopped before the user answered")) return;
    // lighttpd takes the answer before the host stops it.
    fastcgi->awaitHangUpOnClose();
    _httpConnection->close();
}

void FastCGIAuthenticationRequest::accept() {
    if (!beginAnswer("accept")) return;
    // A client let in is still told when its body has no room, before lighttpd stores any of it.
    if (refusedForBodyRoom(*_httpConnection)) {
        _httpConnection->close();
        return;
    }
    authenticationLog()->trace("Sending authorised HTTP response");
    SharedPtr<Connection> record = connection();
    HttpResponse& response = _httpConnection->response();
    response.setStatus(200);
    response.setHeader("Variable-REMOTE_USER", record->name);
    response.commitHeaders();
    // The web server goes on with the request as soon as the answer is complete.
    _httpConnection->close();
}

void FastCGIAuthenticationRequest::refuse(HttpConnection& connection, int status, const std::string& reason,
                                          uint32_t uid) {
    HttpRequest& request = connection.request();
    std::string user;
    if (uid == Connection::UNKNOWN_UID)
        user = " (user id unknown)";
    else if (uid != Connection::INVALID_UID)
        user = " (user id " + std::to_string(uid) + ")";
    // The target as lighttpd received it, or the path the container reads.
    FastCGIConnection* fastcgi = dynamic_cast<FastCGIConnection*>(&connection);
    const char* target = fastcgi ? fastcgi->getParam("REQUEST_URI") : nullptr;
    std::string path = "(no path)";
    try {
        path = LogText::quoted(target ? std::string(target) : request.url().path());
    } catch (const std::exception&) {
        // A URL that does not read was refused before any decision: this is no such request.
    }
    authenticationLog()->warning("Refused (%d) the request of %s:%d%s for %s: %s", status,
                                 request.remoteIpAddress().c_str(), static_cast<int>(request.remotePort()),
                                 user.c_str(), path.c_str(), reason.c_str());
    answerRefusal(connection.response(), status, reason);
}

void FastCGIAuthenticationRequest::reject() { rejectFor("the client is not allowed"); }

void FastCGIAuthenticationRequest::rejectFor(const char* reason) {
    if (!beginAnswer("reject")) return;
    refuse(*_httpConnection, 401, reason, _connection ? _connection->uid : Connection::INVALID_UID);
    _httpConnection->close();
}

void FastCGIAuthenticationRequest::dontKnow() {
    // A client undecided only because a lookup failed gets no more than a working lookup would
    // give it: a refusal.
    SharedPtr<Connection> record = connection();
    if (record->localityUnknown)
        rejectFor(SecurityManager::UNKNOWN_LOCALITY_REASON);
    else if (acceptOnUnknown() && record->uid != Connection::UNKNOWN_UID)
        accept();
    else
        rejectFor("the client is not known, and the user is not asked about it");
}

SharedPtr<Connection> FastCGIAuthenticationRequest::connection() {
    if (_connection) return _connection;

    HttpRequest& request = _httpConnection->request();
    SharedPtr<Connection> record(new Connection());
    IPAddress address;
    if (!IPAddress::parse(request.remoteIpAddress(), &address)) raiseError("IP can't be parsed from remoteIpAddress");
    record->ip = address;
    record->name = request.remoteHost();
    record->port = request.remotePort();
    record->localityUnknown = (_flags & LOCALITY_UNKNOWN) != 0;

    std::string userAgent;
    if (request.header("User-Agent", &userAgent)) {
        if (authenticationLog()->enabled(LOG_TRACE))
            authenticationLog()->trace("User-Agent: %s", LogText::quoted(userAgent).c_str());
        // The client writes it, and the user reads it in the question about the client: quoted,
        // escaped and cut short, it can only ever read as the client's own words.
        record->userAgent = LogText::quoted(userAgent, SHOWN_USER_AGENT_BYTES);
    }

    // A client in 127/8 reaches this machine over the loopback interface only, whichever of its
    // addresses it connected to: it is on the loopback network. Any other client is on the
    // network on which the request arrived, never what the client wrote in its Host header.
    FastCGIConnection* fastcgi = dynamic_cast<FastCGIConnection*>(_httpConnection.get());
    const std::string serverAddress =
        fastcgi ? static_cast<FastCGIHttpRequestImpl&>(fastcgi->requestImpl()).serverAddress() : std::string();
    IPAddress server;
    const bool serverKnown = isDottedIPv4(serverAddress) && IPAddress::parse(serverAddress, &server);
    SharedPtr<Network> network;
    const bool found = record->ip.isLoopback() ? Network::findByIPAddress(IPAddress::LOCALHOST, &network)
                                               : serverKnown && Network::findByHostName(serverAddress, &network);
    if (found && network) {
        record->network = network;
        // The kernel's connection table is read only when the decision will look at the user id:
        // on a busy machine one read costs milliseconds of the security manager's thread. The
        // socket is matched on both its ends, so without the server's address there is no owner.
        if (network->is(Network::loopback) && SecurityManager::checksLoopbackUid()) {
            uint32_t uid = Connection::INVALID_UID;
            try {
                if (!serverKnown ||
                    !Connection::findLocalConnectionUid(record->port, &uid, request.serverPort(), record->ip, server)) {
                    authenticationLog()->warning("Could not find UID for connection on port %d", record->port);
                    uid = Connection::INVALID_UID;
                }
            } catch (const std::exception& e) {
                // Neither the kernel's diagnostics nor its tables can be read: nobody knows whose
                // the connection is.
                authenticationLog()->warning("The user id of the local client %s:%d cannot be looked up: %s",
                                             request.remoteIpAddress().c_str(), static_cast<int>(record->port),
                                             e.what());
                uid = Connection::UNKNOWN_UID;
            }
            record->uid = uid;
        }
        MACAddress mac;
        if (!network->resolveClientMac(record->ip, &mac)) mac = MACAddress::NULLADDRESS;
        record->mac = mac;
    }

    _connection = record;
    return _connection;
}

}  // namespace Container
