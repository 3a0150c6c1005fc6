// The phone's web service, started for an end-to-end test inside the test's JVM: a data folder
// with the web UI's start page and the links to lighttpd and the container, the runtime keys that
// point the host at it, and the JNI host serving on a free loopback port.
#ifndef VORLA_TESTING_PHONEHOST_H
#define VORLA_TESTING_PHONEHOST_H

#include <string>

#include "vorla/testing/Testing.h"

namespace vorla {
namespace testing {

class PhoneHost {
public:
    // Lays the data folder out under dir ("files") and sets the keys on config; routes are the
    // dispatcher's table. Tests may set more keys before start().
    PhoneHost(TempDir& dir, ScopedConfig& config, const std::string& routes, int workers = 3);
    // lighttpd's worker processes and the container's accept loops that the host runs with.
    static constexpr int LIGHTTPD_PROCESSES = 2;
    static constexpr int ACCEPT_THREADS = 2;
    // Stops and joins the host when it was started and not stopped.
    ~PhoneHost();

    // Resets the Java fakes (questions come to the test), loads the host through Java code (so
    // the library belongs to the application's class loader), starts it, optionally starts the
    // security manager, and waits until lighttpd serves the start page. False, with the reason in
    // failure(), when it does not.
    bool start(bool withSecurityManager = true);
    void stop();
    bool running();

    const std::string& data() const { return _data; }
    int port() const { return _port; }
    const std::string& failure() const { return _failure; }

    static void startSecurityManager();

private:
    PhoneHost(const PhoneHost&) = delete;
    PhoneHost& operator=(const PhoneHost&) = delete;
    std::string _data;
    int _port;
    bool _started = false;
    bool _stopped = false;
    std::string _failure;
};

}  // namespace testing
}  // namespace vorla

#endif
