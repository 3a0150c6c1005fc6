// The switch of the preload library that takes lookups away (platform/testing/preload), for the
// tests of a phone on which they fail.
#ifndef VORLA_E2E_NOLOOKUPS_H
#define VORLA_E2E_NOLOOKUPS_H

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace e2e {

// Whether the connection lookups (netlink, /proc/net/tcp) and the address list (getifaddrs) fail
// from now on, in this process.
inline void setLookupFaults(bool connections, bool addresses) {
    auto set = reinterpret_cast<void (*)(int, int)>(dlsym(RTLD_DEFAULT, "vorlaNoLookupSet"));
    ASSERT_NE(nullptr, set) << "the preload library is not loaded";
    set(connections ? 1 : 0, addresses ? 1 : 0);
}

}  // namespace e2e

#endif
