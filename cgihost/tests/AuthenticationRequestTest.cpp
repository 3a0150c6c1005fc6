// The authorizer's request object on its own: the connection record it builds and the answers
// it writes, over real FastCGI requests accepted in this process.
#include <limits.h>

#include <thread>

#include "ExchangeFixture.h"
#include "FastCGIAuthenticationRequest.h"
#include "Network.h"
#include "SecurityManagerQueue.h"

namespace cgihost_test {

using Container::FastCGIAuthenticationRequest;
using Container::HttpConnection;
using Container::SharedPtr;
using vorla::testing::setParam;

// Each test follows the same path: send() puts an authorizer request on the wire, accept() yields
// the server's end of it, and a request object is built on that connection. Tests change single
// parameters of clientParams() to reach the case they want.
class AuthenticationRequestTest : public ExchangeTest {
protected:
    FastCGIParams clientParams() {
        FastCGIParams params = FastCGIClient::standardParams("GET", "", "", "192.168.1.5");
        setParam(&params, "VORLA_SCRIPT_NAME", "/ws/content/files");
        setParam(&params, "REMOTE_PORT", "40123");
        setParam(&params, "REMOTE_HOST", "desk");
        setParam(&params, "HTTP_USER_AGENT", "Browser/1.0");
        return params;
    }
};

TEST_F(AuthenticationRequestTest, ConnectionRecordDescribesTheClient) {
    auto client = send(FastCGIClient::AUTHORIZER, clientParams(), "", 0, false);
    SharedPtr<HttpConnection> connection = accept();
    SharedPtr<FastCGIAuthenticationRequest> request(new FastCGIAuthenticationRequest(connection));
    SharedPtr<Container::Connection> record = request->connection();
    // Asserted, not just expected, because the next lines dereference the record and a null one
    // would crash the whole test program.
    ASSERT_TRUE(record);
    EXPECT_EQ("192.168.1.5", record->ip.asString());
    EXPECT_EQ(40123, record->port);
    EXPECT_EQ("desk", record->name);
    // As the question shows it.
    EXPECT_EQ("\"Browser/1.0\"", record->userAgent);
    EXPECT_TRUE(record->is(Container::Connection::httpAllowed));
    EXPECT_FALSE(record->is(Container::Connection::ssl));
    // Received on the loopback address: the loopback network, and no socket owner for this port.
    ASSERT_TRUE(record->network);
    EXPECT_TRUE(record->network->is(Container::Network::loopback));
    EXPECT_EQ(Container::Connection::INVALID_UID, record->uid);
    // Built once, then shared.
    EXPECT_EQ(record.get(), request->connection().get());
    // The record is still held at this point, so it outlives both the request that built it and
    // the connection it was read from.
    request.reset();
    connection.reset();
}

TEST_F(AuthenticationRequestTest, TheNetworkComesFromTheAddressTheRequestArrivedOn) {
    // The Host header names the loopback address, but the request came in on an address that
    // is no interface of this machine.
    FastCGIParams params = clientParams();
    // A decoy: a lookup by this name would find the loopback network, and the check for an empty
    // network below would fail.
    setParam(&params, "SERVER_NAME", "127.0.0.1");
    setParam(&params, "SERVER_ADDR", "203.0.113.77");
    auto client = send(FastCGIClient::AUTHORIZER, params, "", 0, false);
    SharedPtr<HttpConnection> connection = accept();
    SharedPtr<FastCGIAuthenticationRequest> request(new FastCGIAuthenticationRequest(connection));
    SharedPtr<Container::Connection> record = request->connection();
    // Without a network there is nothing to take a hardware address or a socket owner from, so
    // both fields must hold their "none" values and not something left unset.
    EXPECT_FALSE(record->network);
    EXPECT_EQ(Container::MACAddress::NULLADDRESS, record->mac);
    EXPECT_EQ(Container::Connection::INVALID_UID, record->uid);
}

TEST_F(AuthenticationRequestTest, AServerAddressThatIsNotIPv4LeavesTheNetworkEmpty) {
    // An IPv6 literal, an empty value and a host name. The last shows that names are not resolved:
    // "localhost" looked up would lead to the loopback network.
    for (const char* address : {"::1", "", "localhost"}) {
        SCOPED_TRACE(address);
        FastCGIParams params = clientParams();
        setParam(&params, "SERVER_ADDR", address);
        auto client = send(FastCGIClient::AUTHORIZER, params, "", 0, false);
        SharedPtr<HttpConnection> connection = accept();
        SharedPtr<FastCGIAuthenticationRequest> request(new FastCGIAuthenticationRequest(connection));
        EXPECT_FALSE(request->connection()->network);
        // The request lets go of the connection before finish() gets it, so that no request object
        // is left on it when the next address takes its turn.
        request.reset();
        finish(connection, *client, true);
    }
}

// Runs each answer against the flags and compares the whole reply, byte for byte. Accept and
// reject ignore acceptOnUnknown, which is why their rows set it against the outcome. An undecided
// client follows it, 200 when set and 401 when not, but a failed lookup of user id or locality
// turns even the 200 into a 401.
TEST_F(AuthenticationRequestTest, AnswersFollowTheFlags) {
    // Content-Length counts the body with its newline: "Unauthorized: the client is not allowed"
    // is 39 characters, so 40. A changed reason needs its number changed too. Rows that leave out
    // the last two members get false for both.
    const struct {
        const char* label;
        bool acceptOnUnknown;
        int answer;  // 0 accept, 1 reject, 2 dontKnow
        const char* stdoutText;
        // A lookup failed: the user id of a local client, or whether the client is local at all.
        bool uidUnknown = false;
        bool localityUnknown = false;
    } cases[] = {
        {"accept", false, 0, "Status: 200\r\nVariable-REMOTE_USER: desk\r\n\r\n"},
        {"reject", true, 1,
         "Status: 401\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 40\r\n\r\n"
         "Unauthorized: the client is not allowed\n"},
        {"undecided, accept on unknown", true, 2, "Status: 200\r\nVariable-REMOTE_USER: desk\r\n\r\n"},
        {"undecided, ask the user", false, 2,
         "Status: 401\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 74\r\n\r\n"
         "Unauthorized: the client is not known, and the user is not asked about it\n"},
        {"undecided for want of its user id, accept on unknown", true, 2,
         "Status: 401\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 74\r\n\r\n"
         "Unauthorized: the client is not known, and the user is not asked about it\n",
         true, false},
        {"undecided for want of its locality, accept on unknown", true, 2,
         "Status: 401\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 75\r\n\r\n"
         "Unauthorized: the phone cannot tell whether this client is on this machine\n",
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto client = send(FastCGIClient::AUTHORIZER, clientParams(), "", 0, false);
        SharedPtr<HttpConnection> connection = accept();
        SharedPtr<FastCGIAuthenticationRequest> request(new FastCGIAuthenticationRequest(connection));
        // Both flags start off, so a request that nobody configured neither lets unknown clients
        // in nor has the user asked.
        EXPECT_FALSE(request->acceptOnUnknown());
        EXPECT_FALSE(request->shouldAskUser());
        // The two flags get opposite values, so a setter that wrote the other one's field would
        // show in the checks that follow.
        request->setAcceptOnUnknown(c.acceptOnUnknown);
        request->setShouldAskUser(!c.acceptOnUnknown);
        EXPECT_EQ(c.acceptOnUnknown, request->acceptOnUnknown());
        EXPECT_EQ(!c.acceptOnUnknown, request->shouldAskUser());
        // Comes before the first connection() call, since that call builds the record which later
        // calls share, and the flag is expected in it.
        request->setLocalityUnknown(c.localityUnknown);
        SharedPtr<Container::Connection> record = request->connection();
        EXPECT_EQ(c.localityUnknown, record->localityUnknown);
        // Plays a failed user id lookup by writing into the shared record; dontKnow() sees the
        // change because connection() hands out the same object each time.
        if (c.uidUnknown) record->uid = Container::Connection::UNKNOWN_UID;
        FastCGIReply reply;
        // The reply is read on a second thread while this one answers. Only that thread touches
        // reply and the client until the join, so neither needs a lock.
        std::thread reader([&]() {
            reply = client->readReply();
            client->close();
        });
        if (c.answer == 0) request->accept();
        if (c.answer == 1) request->reject();
        if (c.answer == 2) request->dontKnow();
        // A second answer writes nothing more.
        request->reject();
        // Both references go before the join, so that nothing held here can keep the reader
        // waiting for the end of the reply.
        connection.reset();
        request.reset();
        reader.join();
        // A fatal check may come only after the join: it returns from the test, and destroying a
        // thread that is still joinable ends the process.
        ASSERT_TRUE(reply.ended);
        EXPECT_EQ(c.stdoutText, reply.stdoutText);
    }
}

// The address is parsed when the record is built, not when the request is constructed: the
// constructor runs outside EXPECT_THROW and must succeed with the bad address.
TEST_F(AuthenticationRequestTest, AnAddressThatCannotBeParsedRaises) {
    FastCGIParams params = clientParams();
    setParam(&params, "REMOTE_ADDR", "not-an-address");
    auto client = send(FastCGIClient::AUTHORIZER, params, "", 0, false);
    SharedPtr<HttpConnection> connection = accept();
    SharedPtr<FastCGIAuthenticationRequest> request(new FastCGIAuthenticationRequest(connection));
    EXPECT_THROW(request->connection(), Container::Error);
}

// A decision that raises at any of its steps refuses the request, 503 with its reason: the
// authorizer never ends without an answer, which lighttpd would take for a yes.
enum Step { BUILDING, ASKING, ACCEPTING, REJECTING, NOTHING };

// Overrides the methods a decision passes through. Each raises when it is the chosen step and
// otherwise hands over to the real class, so everything but the raise is the real behaviour.
class RaisingRequest : public FastCGIAuthenticationRequest {
public:
    RaisingRequest(const SharedPtr<HttpConnection>& connection, Step step, uint32_t networkFlags, int32_t expiration)
        : FastCGIAuthenticationRequest(connection), _step(step), _flags(networkFlags), _expiration(expiration) {}
    // The client on a network of the test's: its flags lead the decision to the step.
    SharedPtr<Container::Connection> connection() override {
        // Raises before the base class is called, so in this case no record exists at all when the
        // refusal is written.
        raiseAt(BUILDING);
        SharedPtr<Container::Connection> record = FastCGIAuthenticationRequest::connection();
        // Made on the first call and kept, so repeated calls during one decision see the same
        // network. The flags are added to those the constructor set; a case with 0 leaves them as
        // they are.
        if (!_network) {
            _network = SharedPtr<Container::Network>(new Container::Network());
            _network->flags |= _flags;
            _network->expiration = _expiration;
        }
        record->network = _network;
        return record;
    }
    bool shouldAskUser() const override {
        raiseAt(ASKING);
        return FastCGIAuthenticationRequest::shouldAskUser();
    }
    void accept() override {
        raiseAt(ACCEPTING);
        FastCGIAuthenticationRequest::accept();
    }
    // Rejections are caught at the method that carries the reason; the blacklisted case has to
    // pass through here to end in 503 instead of 401.
    void rejectFor(const char* reason) override {
        raiseAt(REJECTING);
        FastCGIAuthenticationRequest::rejectFor(reason);
    }

private:
    // NOTHING is passed by none of the overrides, so a request built with it never raises and is
    // decided normally.
    void raiseAt(Step step) const {
        if (step == _step) Container::raiseError("raised on purpose");
    }
    Step _step;
    uint32_t _flags;
    int32_t _expiration;
    SharedPtr<Container::Network> _network;
};

TEST_F(AuthenticationRequestTest, ARaiseAtAnyStepOfTheDecisionRefusesTheRequest) {
    using Container::Network;
    // The expected reply of each row whose stdoutText is null. Unlike the 401 it has no Connection
    // header, and its body is 53 characters and a newline, hence 54.
    const std::string undecided =
        "Status: 503\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 54\r\n\r\n"
        "Service Unavailable: the request could not be decided\n";
    const uint32_t white = Network::whiteListed | Network::httpAllowed;
    // The flags steer the decision to the step under test: whitelisted with HTTP allowed leads to
    // accept(), blacklisted to rejectFor(), and neither, with expiration 0, to the question
    // whether to ask the user.
    const struct {
        const char* label;
        Step step;
        uint32_t flags;
        int32_t expiration;
        const char* stdoutText;
    } cases[] = {
        {"building the record", BUILDING, white, INT_MAX, nullptr},
        {"accepting", ACCEPTING, white, INT_MAX, nullptr},
        {"rejecting", REJECTING, Network::blackListed, INT_MAX, nullptr},
        {"deciding to ask", ASKING, 0, 0, nullptr},
        // Without a raise the same requests are decided as the network says.
        {"accepted", NOTHING, white, INT_MAX, "Status: 200\r\nVariable-REMOTE_USER: desk\r\n\r\n"},
        {"rejected", NOTHING, Network::blackListed, INT_MAX,
         "Status: 401\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 40\r\n\r\n"
         "Unauthorized: the client is not allowed\n"},
    };
    SharedPtr<Container::SecurityManagerQueue> queue = Container::SecurityManagerQueue::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new capture for each case, so a refusal logged by an earlier one cannot satisfy the
        // log check of this one.
        vorla::testing::LogCapture log;
        FastCGIParams params = clientParams();
        setParam(&params, "REMOTE_ADDR", "203.0.113.9");
        setParam(&params, "SERVER_ADDR", "203.0.113.77");
        auto client = send(FastCGIClient::AUTHORIZER, params, "", 0, false);
        SharedPtr<HttpConnection> connection = accept();
        // Held as the runnable type because run() is given the shared pointer to the request
        // itself; the cast below is valid since the object was just created as a RaisingRequest.
        SharedPtr<Container::ActiveObject::V2Runnable> request(
            new RaisingRequest(connection, c.step, c.flags, c.expiration));
        static_cast<RaisingRequest*>(request.get())->setShouldAskUser(false);
        FastCGIReply reply;
        std::thread reader([&]() {
            reply = client->readReply();
            client->close();
        });
        // As the security manager's thread runs it.
        request->run(request, queue.get());
        connection.reset();
        request.reset();
        reader.join();
        ASSERT_TRUE(reply.ended);
        // A string literal and a std::string meet in the conditional, so its result is a
        // std::string and the texts are compared, not pointers.
        EXPECT_EQ(c.stdoutText ? c.stdoutText : undecided, reply.stdoutText);
        if (!c.stdoutText) {
            EXPECT_TRUE(log.contains("Refused (503) the request of 203.0.113.9:40123, which could not be decided: raised "
                                     "on purpose"))
                << log.dump();
        }
    }
}

}  // namespace cgihost_test

