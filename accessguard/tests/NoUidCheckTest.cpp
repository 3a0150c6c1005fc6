// With SECURITYMANAGER_LOOPBACK_CHECK_UID off, loopback clients follow the list rules.
#include <gtest/gtest.h>

#include "AccessGuardTesting.h"
#include "JavaControl.h"
#include "vorla/testing/Testing.h"

using namespace Container;
using namespace agtest;
using vorla::testing::LogCapture;
using vorla::testing::ScopedConfig;
using vorla::testing::TempDir;

namespace {

// Passes two loopback clients through isAuthentic over one shared network record. While the record
// is unlisted, a client with uid 0 stays undecided; once the record is white-listed, a client with
// an arbitrary uid is accepted. The listing on the shared record, not the uid, turns the result.
TEST(LoopbackWithoutUidCheck, ListsDecide) {
    TempDir dir;
    ScopedConfig config("SECURITY_MANAGER_FILE_PATH", dir.file("security.xml"));
    java::reset();
    clearStores();
    SecurityManager manager;
    SharedPtr<Network> lo = network("", "lo", "00:00:00:00:00:00");
    lo->flags |= Network::loopback;
    SharedPtr<Connection> root = connection("127.0.0.1", lo);
    root->uid = 0;
    LogCapture log;
    EXPECT_EQ(SecurityManager::DONT_KNOW, manager.isAuthentic(root)) << "uid 0 is no longer enough";
    EXPECT_FALSE(log.contains("connection from uid"));
    EXPECT_NE(0, root->lastAccess);
    lo->flags |= Network::whiteListed;
    // A new Network starts with expiration 0; INT32_MAX keeps this listing from counting as
    // expired.
    lo->expiration = INT32_MAX;
    SharedPtr<Connection> stranger = connection("127.0.0.1", lo);
    stranger->uid = 54321;
    EXPECT_EQ(SecurityManager::ACCEPTED, manager.isAuthentic(stranger));
    EXPECT_EQ(0, java::browserUidCalls()) << "the allowed ids are never made";
}

}  // namespace
