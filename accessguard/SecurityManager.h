// The decision engine: accept, reject or don't know, the requests that wait for the user and the
// access events. Runs only on the security manager's thread (SecurityManagerQueue).
#ifndef ACCESSGUARD_SECURITYMANAGER_H
#define ACCESSGUARD_SECURITYMANAGER_H

#include <stdint.h>

#include <list>
#include <vector>

#include "Connection.h"
#include "Container.h"
#include "Network.h"
#include "SecurityXMLFile.h"

namespace Container {

// A question to the security manager about one client. Subclasses are made on the requester's
// thread, held by a SharedPtr and queued on SecurityManagerQueue::instance() (flags false, false);
// everything below is then called on the security manager's thread, connection() first. A request
// receives at most one of accept(), reject(), dontKnow(), abandon(), once.
class AuthenticationRequest : public ActiveObject::V2Runnable {
public:
    ~AuthenticationRequest() override {}
    // Hands the request to the owner's security manager; the owner must be the queue.
    void run(const SharedPtr<ActiveObject::V2Runnable>& self, ActiveObject* owner) override;
    virtual void accept() = 0;
    virtual void reject() = 0;
    // A refusal with its reason, which the requester may tell the client.
    virtual void rejectFor(const char* reason) {
        (void)reason;
        reject();
    }
    // Undecided and the user is not to be asked.
    virtual void dontKnow() = 0;
    // Still undecided when the security manager stops: answered as the requester answers a
    // request that could not be decided, before the requester's own stop goes on.
    virtual void abandon() {}
    // The same object every time.
    virtual SharedPtr<Connection> connection() = 0;
    virtual bool shouldAskUser() const = 0;
};

// Shares the block of a queued authentication request.
class AuthenticationRequestHolder {
public:
    explicit AuthenticationRequestHolder(const SharedPtr<ActiveObject::V2Runnable>& self);
    AuthenticationRequest& request() const { return *_request; }
    AuthenticationRequest* operator->() const { return _request; }

private:
    SharedPtr<ActiveObject::V2Runnable> _self;
    AuthenticationRequest* _request;
};

class SecurityManager {
public:
    enum SecutrityResponse : uint8_t { ACCEPTED = 0, REJECTED = 1, DONT_KNOW = 2 };

    // Loads security.xml into the store and the cache. Access notifications are queued on the
    // owner (the security manager's queue); without one they are reported at once.
    explicit SecurityManager(ActiveObject* owner = nullptr);
    ~SecurityManager();

    SecutrityResponse isAuthentic(const SharedPtr<Connection>& connection);
    SecutrityResponse isAuthorized(long now, const SharedPtr<Network>& network, bool ssl);
    SecutrityResponse isAuthorized(const SharedPtr<Network>& network, bool ssl);
    bool checkAuthentication(AuthenticationRequest& request);
    // What a refusal of the connection by isAuthentic tells the client.
    static const char* rejectionReason(const Connection& connection);
    // The refusal of a client whose locality is unknown (Connection::localityUnknown).
    static const char* const UNKNOWN_LOCALITY_REASON;
    void handleAuthenticationRequest(AuthenticationRequestHolder& holder);
    void handleChallangeResponse(const SharedPtr<Connection>& answer);
    void resetPendingChallanges();
    void clear();
    void save();
    void checkAccessNotification(SecutrityResponse result);
    void handleAccessNotification(SecutrityResponse result);
    // False (logged) when the application's askUser threw.
    bool askUser(const SharedPtr<Connection>& connection);

    static std::vector<unsigned> getAllowedUid();
    static int32_t getShortExpirationTime();
    static int32_t getLongExpirationTime();
    static int32_t getBriefExpirationTime();
    // Whether loopback clients are decided by the user id owning their socket.
    static bool checksLoopbackUid();

    size_t pendingCount() const { return pendingChallanges.size(); }
    SecurityXMLFile& xmlFile() { return _xmlFile; }

    // The clock of the access-event grace period (monotonic seconds); tests replace it.
    typedef double (*Clock)();
    static void setNotificationClockForTesting(Clock clock);

private:
    SecurityManager(const SecurityManager&) = delete;
    SecurityManager& operator=(const SecurityManager&) = delete;

    ActiveObject* _owner;
    SecurityXMLFile _xmlFile;
    std::list<AuthenticationRequestHolder> pendingChallanges;
};

}  // namespace Container

#endif
