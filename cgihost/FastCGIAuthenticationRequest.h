// An authorizer request put before the security manager: it builds the client's connection
// record and writes the authorizer answer when the security manager decides.
#ifndef CGIHOST_FASTCGIAUTHENTICATIONREQUEST_H
#define CGIHOST_FASTCGIAUTHENTICATIONREQUEST_H

#include "Connection.h"
#include "Container.h"
#include "HttpConnection.h"
#include "SecurityManager.h"

namespace Container {

class FastCGIAuthenticationRequest : public AuthenticationRequest {
public:
    enum Flags : unsigned { ASK_USER = 1, ACCEPT_ON_UNKNOWN = 2, LOCALITY_UNKNOWN = 4 };

    explicit FastCGIAuthenticationRequest(const SharedPtr<HttpConnection>& connection);
    ~FastCGIAuthenticationRequest() override;

    // The decision, on the security manager's thread: whatever it raises, the request is refused.
    void run(const SharedPtr<ActiveObject::V2Runnable>& self, ActiveObject* owner) override;
    void accept() override;
    void reject() override;
    void rejectFor(const char* reason) override;
    void dontKnow() override;
    // 503, and the close waits until lighttpd has taken the answer.
    void abandon() override;
    SharedPtr<Connection> connection() override;
    bool shouldAskUser() const override { return (_flags & ASK_USER) != 0; }

    void setShouldAskUser(bool ask);
    bool acceptOnUnknown() const { return (_flags & ACCEPT_ON_UNKNOWN) != 0; }
    void setAcceptOnUnknown(bool accept);
    // Whether the client may be a process of this machine: its record says so.
    void setLocalityUnknown(bool unknown);

    // The refusal (401 or 503) of a request before or without the security manager, logged with
    // the client's address and port, its user id when known, the path and the reason.
    static void refuse(HttpConnection& connection, int status, const std::string& reason,
                       uint32_t uid = Connection::INVALID_UID);

    // Discovery's state (2 running); 0 when the container is built without discovery.
    static int discoveryState();
    // Tests stand a state in for discovery's; a negative value goes back to discovery's own.
    static void setDiscoveryStateForTesting(int state);

private:
    // The answer is written once; a second one is refused.
    bool beginAnswer(const char* what);

    unsigned _flags;
    SharedPtr<Connection> _connection;
    SharedPtr<HttpConnection> _httpConnection;
    bool _answered;
};

}  // namespace Container

#endif
