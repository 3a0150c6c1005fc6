/*
 * Decides whether a client may connect and holds the requests that must wait for the user. A
 * request enters through handleAuthenticationRequest(), is judged by isAuthentic() from the user
 * id, the client's own decision and then the network's, and is answered at once or put in
 * pendingChallanges. handleChallangeResponse() later brings the user's answer, stores it and
 * judges the waiting requests on that network again. The store, the cache and the waiting list
 * have no lock here, so the calls belong on the one security manager thread.
 */
#include "SecurityManager.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>

#include "ContainerJNI.h"
#include "SecurityManagerQueue.h"
#include "android/ConnectionPeer.h"
#include "android/SecurityManagerAndroid.h"

namespace Container {

namespace {
Logger* logger = Logger::logger("SecurityManager");
Logger* androidLogger = Logger::logger("android/SecurityManagerAndroid");

struct Settings {
    int shortSeconds;
    int longSeconds;
    int briefSeconds;
    bool loopbackCheckUid;
    int askedQueueSize;
    double grace;
};

Settings readSettings() {
    SharedPtr<RuntimeConfig> config = RuntimeConfig::instance();
    Settings s;
    s.shortSeconds = config->readInt("SECURITYMANAGER_SHORT_EXPIRATIONTIME", 3600);
    s.longSeconds = config->readInt("SECURITYMANAGER_LONG_EXPIRATIONTIME", 86400);
    s.briefSeconds = config->readInt("SECURITYMANAGER_BRIEF_EXPIRATIONTIME", 60);
    s.loopbackCheckUid = config->readBool("SECURITYMANAGER_LOOPBACK_CHECK_UID", true);
    s.askedQueueSize = config->readInt("SECURITYMANAGER_ASKED_QUEUE_SIZE", 50);
    s.grace = config->readDouble("NOTIFICATION_EVENT_GRACE", 0.5);
    return s;
}

// Read once when the process loads this code; a configuration value changed later has no effect on
// the decisions here.
const Settings settings = readSettings();

double monotonicSeconds() { return AbsoluteTime().seconds(); }
std::atomic<SecurityManager::Clock> notificationClock(&monotonicSeconds);

// Clamps to the int32_t range of the expiration fields instead of wrapping to a negative, long
// past time. With a 64-bit long, 2147480000 + 86400 = 2147566400 is over the limit and becomes
// INT32_MAX, which means no expiry.
int32_t fromNow(int seconds) {
    long t = static_cast<long>(currentTime()) + seconds;
    if (t > INT32_MAX) return INT32_MAX;
    if (t < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(t);
}

// An empty network on either side matches nothing, not even another empty one.
bool sameNetworkKey(const SharedPtr<Network>& a, const SharedPtr<Network>& b) {
    return a && b && a->hasKey(b->getKey());
}
}  // namespace

const char* const SecurityManager::UNKNOWN_LOCALITY_REASON =
    "the phone cannot tell whether this client is on this machine";

// ---------------------------------------------------------------- requests

void AuthenticationRequest::run(const SharedPtr<ActiveObject::V2Runnable>& self, ActiveObject* owner) {
    SecurityManagerQueue* queue = dynamic_cast<SecurityManagerQueue*>(owner);
    if (!queue) raiseError("An authentication request runs only on the security manager's queue");
    // The holder shares ownership of the request, so a copy of it in pendingChallanges keeps the
    // request alive after this command has finished.
    AuthenticationRequestHolder holder(self);
    queue->securityManager().handleAuthenticationRequest(holder);
}

// _request points into the object that _self owns, so it stays valid as long as the holder does.
// The cast also yields null for an empty pointer, which is refused in the same way.
AuthenticationRequestHolder::AuthenticationRequestHolder(const SharedPtr<ActiveObject::V2Runnable>& self)
    : _self(self), _request(dynamic_cast<AuthenticationRequest*>(self.get())) {
    if (!_request) raiseError("Not an authentication request");
}

// ---------------------------------------------------------------- the manager

SecurityManager::SecurityManager(ActiveObject* owner) : _owner(owner) {}

SecurityManager::~SecurityManager() {}

void SecurityManager::setNotificationClockForTesting(Clock clock) {
    // A null clock puts the monotonic one back.
    notificationClock.store(clock ? clock : &monotonicSeconds);
}

bool SecurityManager::checksLoopbackUid() { return settings.loopbackCheckUid; }

int32_t SecurityManager::getShortExpirationTime() { return fromNow(settings.shortSeconds); }
int32_t SecurityManager::getLongExpirationTime() { return fromNow(settings.longSeconds); }
int32_t SecurityManager::getBriefExpirationTime() { return fromNow(settings.briefSeconds); }

// Judges by the network's rules alone. The order matters: a decision that has run out counts as
// none, whatever its flags, and the black list is tested before the white list, so a network with
// both bits is rejected. An expiration equal to now has already run out. A white listed network
// still rejects a client without SSL unless httpAllowed is set.
SecurityManager::SecutrityResponse SecurityManager::isAuthorized(long now, const SharedPtr<Network>& network,
                                                                   bool ssl) {
    if (!network) {
        logger->trace("REJECTED: no network");
        return REJECTED;
    }
    if (!(network->expiration > now)) {
        logger->trace("DONT_KNOW: network not white listed nor black listed");
        return DONT_KNOW;
    }
    if (network->is(Network::blackListed)) {
        logger->trace("REJECTED: network %s is black listed", network->ssid.text);
        return REJECTED;
    }
    if (network->is(Network::whiteListed)) {
        if (network->is(Network::httpAllowed) || ssl) {
            logger->trace("ACCEPTED: network %s is white listed listed", network->ssid.text);
            return ACCEPTED;
        }
        logger->trace("REJECTED: network %s SSL must be enabled on network", network->ssid.text);
        return REJECTED;
    }
    logger->trace("DONT_KNOW: network not white listed nor black listed");
    return DONT_KNOW;
}

SecurityManager::SecutrityResponse SecurityManager::isAuthorized(const SharedPtr<Network>& network, bool ssl) {
    return isAuthorized(static_cast<long>(currentTime()), network, ssl);
}

// Goes from the strongest evidence to the weakest, and the first step that settles the matter
// returns. Local clients are judged by user id, or by the user's own answer when that id is
// unknown; others by a decision about the client, and last by the network's rules. The connection
// is changed on the way, so callers must pass the record they mean to have updated.
SecurityManager::SecutrityResponse SecurityManager::isAuthentic(const SharedPtr<Connection>& connection) {
    if (!connection) return REJECTED;
    Connection& c = *connection;
    const std::string address = c.ip.asString();
    if (!c.network) {
        logger->trace("REJECTED: no network %s:%d", address.c_str(), static_cast<int>(c.port));
        return REJECTED;
    }
    // A client in 127/8 came over the loopback interface whatever network it was given: a
    // process of this machine, never decided as a client on a network.
    const bool local = c.network->is(Network::loopback) || c.ip.isLoopback();
    // UNKNOWN_UID, an id that could not be looked up, may still be settled by the user;
    // INVALID_UID goes on to the uid check below and is rejected there.
    const bool unknownUser = settings.loopbackCheckUid && local && c.uid == Connection::UNKNOWN_UID;
    if (unknownUser || c.localityUnknown) {
        // Never let in for a user id that was not seen, nor by the rules of a network the client
        // may not be on: decided as any client the user is asked about, by the user's own answer
        // about this client alone.
        if (unknownUser)
            logger->warning("DONT_KNOW: the user id of the local client %s:%d cannot be looked up: an unknown user",
                            address.c_str(), static_cast<int>(c.port));
        else
            logger->warning("DONT_KNOW: whether the client %s:%d is on this machine cannot be told: an unknown client",
                            address.c_str(), static_cast<int>(c.port));
        Connection::fetchCachedProperties(connection);
        const long now = static_cast<long>(currentTime());
        if (c.expiration > now && c.is(Connection::blackListed)) return REJECTED;
        // Plain HTTP needs the client's own httpAllowed bit here. The network's bit does not
        // count, unlike in the test for ordinary clients further down.
        if (c.expiration > now && c.is(Connection::whiteListed) &&
            (c.is(Connection::httpAllowed) || c.is(Connection::ssl)))
            return ACCEPTED;
        return DONT_KNOW;
    }
    if (settings.loopbackCheckUid && local) {
        // Built at the first check of a local client and kept for the life of the process, so the
        // browser lookup is not repeated for each connection.
        static const std::vector<unsigned> allowed = getAllowedUid();
        // INVALID_UID is ruled out before the search, so it cannot pass even if a listed id had
        // the same value. The result is final: black and white lists play no part for a local
        // client whose user id is known.
        const bool ok = c.uid != Connection::INVALID_UID &&
                        std::find(allowed.begin(), allowed.end(), c.uid) != allowed.end();
        logger->trace("%s: connection from uid %d", ok ? "ACCEPTED" : "REJECTED", static_cast<int>(c.uid));
        return ok ? ACCEPTED : REJECTED;
    }
    const long now = static_cast<long>(currentTime());
    c.lastAccess = static_cast<int32_t>(now);
    c.network->lastAccess = static_cast<int32_t>(now);
    Connection::fetchCachedProperties(connection);
    const Network& n = *c.network;
    const bool networkListed = n.is(Network::whiteListed) || n.is(Network::blackListed);
    // Nothing usable is known: the client's decision has run out and the network has either run
    // out or was never listed. With now 1000, a client expiring at 0 on a black listed network
    // expiring at 5000 gets past this test and is rejected by the network's rules at the end.
    if (c.expiration < now && (n.expiration < now || !networkListed)) {
        logger->trace("DONT_KNOW: Connection entry for IP %s is not cached.", address.c_str());
        return DONT_KNOW;
    }
    if (c.expiration > now) {
        // A decision about the client goes before one about its network: a valid black listing
        // rejects on a white listed network, and a valid white listing with SSL accepts on a black
        // listed one.
        if (c.is(Connection::blackListed)) {
            logger->trace("REJECTED: IP %s is black listed", address.c_str());
            return REJECTED;
        }
        // A white listed client using plain HTTP without permission from itself or the network
        // falls through to the network's rules. Those cannot accept it, since a valid httpAllowed
        // network would have matched here; the outcome is REJECTED or DONT_KNOW.
        if (c.is(Connection::whiteListed) &&
            (c.is(Connection::httpAllowed) || c.is(Connection::ssl) ||
             (n.expiration > now && n.is(Network::httpAllowed)))) {
            logger->trace("ACCEPTED: IP %s is white listed", address.c_str());
            return ACCEPTED;
        }
    } else if (c.is(Connection::whiteListed)) {
        // A client the user once allowed is put to the user again, even on a valid white listed
        // network. A black listing that has run out does not stop here and leaves the choice to
        // the network.
        logger->trace("DONT_KNOW: Connection entry for IP %s is white listed but expired.", address.c_str());
        return DONT_KNOW;
    }
    return isAuthorized(now, c.network, c.is(Connection::ssl));
}

const char* SecurityManager::rejectionReason(const Connection& c) {
    if (c.localityUnknown) return UNKNOWN_LOCALITY_REASON;
    // UNKNOWN_UID is left out because such a client is rejected by the user's own black listing,
    // not by the uid check, so the general text fits it.
    if (settings.loopbackCheckUid && c.ip.isLoopback() && c.uid != Connection::UNKNOWN_UID)
        return c.uid == Connection::INVALID_UID ? "the owner of the local client's connection was not found"
                                                : "the local client's user is not allowed";
    return "the client is not allowed";
}

// Returns true when the request has been answered, and the caller must then drop it, as a request
// may be answered just once. On false it is still open and the caller has to answer or keep it.
bool SecurityManager::checkAuthentication(AuthenticationRequest& request) {
    SharedPtr<Connection> connection = request.connection();
    const SecutrityResponse result = isAuthentic(connection);
    checkAccessNotification(result);
    switch (result) {
        case ACCEPTED:
            request.accept();
            return true;
        case REJECTED:
            // isAuthentic() also rejects an empty connection, so it must be tested before it is
            // dereferenced.
            request.rejectFor(connection ? rejectionReason(*connection) : "the client is not allowed");
            return true;
        default:
            return false;
    }
}

void SecurityManager::handleAuthenticationRequest(AuthenticationRequestHolder& holder) {
    AuthenticationRequest& request = holder.request();
    SharedPtr<Connection> connection = request.connection();
    if (checkAuthentication(request)) return;
    if (!request.shouldAskUser()) {
        logger->trace("DONTKNOW: ask user is disabled");
        request.dontKnow();
        return;
    }
    // Applies to undecided clients alone: one that the rules accept was answered above and is not
    // held back by this count.
    if (Connection::countAuthorisedConnections() >= 2) {
        logger->debug("REJECTED: Authorised device count >= specified maximum (%d)", 2);
        request.rejectFor("two clients are accepted already");
        return;
    }
    const int pending = static_cast<int>(pendingChallanges.size());
    // With the default size of 50, the request that finds 50 others waiting is refused.
    if (pending >= settings.askedQueueSize) {
        logger->trace("REJECTED: ask queue is full.. Max Queue size id [%d]", pending);
        request.rejectFor("too many clients wait for the user's answer");
        return;
    }
    // Just one question is put at a time. If others wait, the user is already being asked, and
    // this request gets its turn from handleChallangeResponse(). A request that could not be asked
    // about is refused, not queued, since no answer would come to release it.
    if (pendingChallanges.empty()) {
        if (!askUser(connection)) {
            request.rejectFor("the user cannot be asked");
            return;
        }
    }
    for (std::list<AuthenticationRequestHolder>::iterator it = pendingChallanges.begin();
         it != pendingChallanges.end(); ++it) {
        SharedPtr<Connection> waiting = (*it)->connection();
        // A client that connects again while it waits is refused, so it holds one place in the
        // queue and the user is not asked twice about it.
        if (waiting && connection && waiting->sameKey(*connection)) {
            logger->trace("********** REJECTED: Connection already pending for decision");
            request.rejectFor("the user is being asked about this client");
            return;
        }
    }
    logger->trace("********** QUEUED: New Connection");
    pendingChallanges.push_back(holder);
}

void SecurityManager::handleChallangeResponse(const SharedPtr<Connection>& answer) {
    if (!answer) return;
    const long now = static_cast<long>(currentTime());
    // An answer whose expiration is not in the future means the user made no decision; nothing is
    // then stored.
    const bool decided = answer->expiration > now;
    if (decided) {
        if (answer->network) {
            SharedPtr<Network> stored;
            Network::put(answer->network, &stored);
            // Points the answer at the record the store holds, so that Connection::update() below
            // does not tie the client to a second record of the same network.
            if (stored && stored.get() != answer->network.get()) answer->network = stored;
        }
        Connection::update(answer);
    } else {
        logger->trace("no decision was made about connection");
    }

    for (std::list<AuthenticationRequestHolder>::iterator it = pendingChallanges.begin();
         it != pendingChallanges.end();) {
        SharedPtr<Connection> waiting = (*it)->connection();
        // Every request on the answer's network is judged again, not just the one asked about,
        // because the answer may have changed the network's rules. Requests on other networks keep
        // their place.
        if (!waiting || !sameNetworkKey(waiting->network, answer->network)) {
            ++it;
            continue;
        }
        // Decide on the stored network, which the answer has just changed, not on the record the
        // request was built with.
        SharedPtr<Network> stored;
        if (Network::fetch(waiting->network->getKey(), &stored)) waiting->network = stored;
        if (checkAuthentication(it->request())) {
            it = pendingChallanges.erase(it);
            continue;
        }
        // Without a decision the client asked about is still undecided and would be asked about
        // again at once, so it is refused. Other clients on the network go on waiting for their
        // own question.
        if (!decided && waiting->sameKey(*answer)) {
            logger->trace("Rejected & removed ignored connection from challenges list");
            (*it)->rejectFor("the question was refused");
            it = pendingChallanges.erase(it);
            continue;
        }
        ++it;
    }

    // Ask about the oldest request still waiting; one the application cannot be asked about is
    // refused, so no request waits for a question that was never put.
    while (!pendingChallanges.empty()) {
        if (askUser(pendingChallanges.front()->connection())) break;
        pendingChallanges.front()->rejectFor("the user cannot be asked");
        pendingChallanges.pop_front();
    }
    save();
}

void SecurityManager::resetPendingChallanges() {
    for (AuthenticationRequestHolder& waiting : pendingChallanges) {
        // The try is inside the loop so that one requester's exception does not leave the later
        // requests unanswered.
        try {
            waiting->abandon();
        } catch (const std::exception& e) {
            logger->error("Answering a request dropped at the stop failed: %s", e.what());
        }
    }
    pendingChallanges.clear();
}

void SecurityManager::clear() {
    Network::_networks.clear();
    Connection::_connections.clear();
    // The file goes too, or the next start would load the forgotten decisions again. save() is not
    // called, as it would write a new file.
    _xmlFile.deleteFile();
}

void SecurityManager::save() { _xmlFile.save(); }

// Limits how often the application hears of decisions; results inside the grace period are
// dropped, not kept for later. The first call just starts the period: with a grace of 0.5, calls
// at 10.0, 10.3 and 10.6 report the last one only.
void SecurityManager::checkAccessNotification(SecutrityResponse result) {
    static bool first = true;
    static double lastReport = 0.0;
    const double now = notificationClock.load()();
    if (first) {
        first = false;
        lastReport = now;
    }
    if (now - lastReport < settings.grace) return;
    lastReport = now;
    if (_owner) {
        SharedPtr<ActiveObject::V2Runnable> command(new SecurityManagerQueue::AccessNotification(result));
        _owner->queue(command, false, false);
    } else {
        handleAccessNotification(result);
    }
}

void SecurityManager::handleAccessNotification(SecutrityResponse result) {
    JVMScope scope;
    if (!scope.valid()) return;
    SecurityManagerAndroid::fireAccessEvent(scope.env(), static_cast<int>(result));
}

// True means the question was put, not that it was answered; the answer arrives later through
// handleChallangeResponse(). The application gets a clone, so it cannot change the record the
// waiting request uses.
bool SecurityManager::askUser(const SharedPtr<Connection>& connection) {
    if (!connection) return false;
    SharedPtr<Connection> copy = connection->clone();
    JVMScope scope;
    if (!scope.valid()) {
        androidLogger->error("error calling askUser: no Java VM");
        return false;
    }
    if (!SecurityManagerAndroid::askUser(scope.env(), copy)) {
        androidLogger->error("error calling askUser");
        return false;
    }
    return true;
}

std::vector<unsigned> SecurityManager::getAllowedUid() {
    std::vector<unsigned> ids;
    ids.push_back(static_cast<unsigned>(SecurityManagerAndroid::rootUid()));
    ids.push_back(static_cast<unsigned>(SecurityManagerAndroid::adbUid()));
    const unsigned self = static_cast<unsigned>(getuid());
    ids.push_back(self);
    JVMScope scope;
    int browser = 0;
    // Without a Java VM or a known browser the list is just shorter: root, adb and this
    // application's own user remain.
    if (scope.valid() && SecurityManagerAndroid::getBrowserUid(scope.env(), &browser)) {
        androidLogger->trace("Enabling browser UID %d access to HttpHost", browser);
        ids.push_back(static_cast<unsigned>(browser));
    }
    androidLogger->trace("Current user id %d", static_cast<int>(self));
    return ids;
}

}  // namespace Container
