// Requests sent by the test client over a real UNIX socket and accepted in this process, so
// that a test can look at the request objects and answer through the response objects.
#ifndef CGIHOST_TESTS_EXCHANGEFIXTURE_H
#define CGIHOST_TESTS_EXCHANGEFIXTURE_H

#include <fcgiapp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "FastCGIConnection.h"
#include "vorla/testing/FastCGIClient.h"
#include "vorla/testing/Testing.h"

namespace cgihost_test {

using vorla::testing::FastCGIClient;
using vorla::testing::FastCGIParams;
using vorla::testing::FastCGIReply;

class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, FCGX_Init());
        _socketPath = _dir.file("exchange.sock");
        _listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(_listenFd, 0);
        struct sockaddr_un address;
        memset(&address, 0, sizeof(address));
        address.sun_family = AF_UNIX;
        ASSERT_LT(_socketPath.size(), sizeof(address.sun_path));
        memcpy(address.sun_path, _socketPath.c_str(), _socketPath.size());
        ASSERT_EQ(0, bind(_listenFd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)));
        ASSERT_EQ(0, ::listen(_listenFd, 16));
    }

    void TearDown() override {
        if (_listenFd >= 0) ::close(_listenFd);
    }

    // Connects and sends one whole request; the client stays connected for the reply.
    std::unique_ptr<FastCGIClient> send(FastCGIClient::Role role, const FastCGIParams& params,
                                        const std::string& body = std::string(), size_t chunk = 0,
                                        bool sendStdin = true) {
        std::unique_ptr<FastCGIClient> client(new FastCGIClient(_socketPath));
        EXPECT_TRUE(client->connect());
        EXPECT_TRUE(client->beginRequest(role));
        EXPECT_TRUE(client->params(params));
        if (sendStdin) {
            EXPECT_TRUE(client->stdinData(body, chunk));
        }
        return client;
    }

    // Accepts the next request; the connection as the container holds it.
    Container::SharedPtr<Container::HttpConnection> accept() {
        Container::FastCGIConnection* connection = new Container::FastCGIConnection(_listenFd);
        Container::SharedPtr<Container::HttpConnection> holder(connection);
        EXPECT_TRUE(connection->accept_r());
        return holder;
    }

    // Finishes the request (close, or the release of this reference when release is set) while
    // the client reads the reply and hangs up at its end, as a web server does; `respond` writes
    // the reply first, while the client reads it already.
    static FastCGIReply finish(Container::SharedPtr<Container::HttpConnection>& connection, FastCGIClient& client,
                               bool release = false, const std::function<void()>& respond = nullptr) {
        FastCGIReply reply;
        std::thread reader([&]() {
            reply = client.readReply();
            client.close();
        });
        if (respond) respond();
        if (release)
            connection.reset();
        else
            connection->close();
        reader.join();
        return reply;
    }

    static Container::FastCGIConnection& fastcgi(const Container::SharedPtr<Container::HttpConnection>& c) {
        return *static_cast<Container::FastCGIConnection*>(c.get());
    }
    static Container::FastCGIHttpRequestImpl& requestOf(const Container::SharedPtr<Container::HttpConnection>& c) {
        return static_cast<Container::FastCGIHttpRequestImpl&>(fastcgi(c).requestImpl());
    }

    vorla::testing::TempDir _dir;
    std::string _socketPath;
    int _listenFd = -1;
};

}  // namespace cgihost_test

#endif
