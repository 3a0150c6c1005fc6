// Many threads queueing authentication requests while Java threads fetch and change records.
#include <gtest/gtest.h>

#include <thread>

#include "JavaControl.h"
#include "QueueTesting.h"

using namespace Container;
using namespace agtest;
using vorla::testing::ScopedConfig;
using vorla::testing::TempDir;

namespace {

// Eight threads queue 480 authentication requests against one white-listed and one black-listed
// network, while two Java threads fetch record arrays, close the copies and hand a network back
// through update. The Java loops run on until requestsDone is set, so fetching and queueing
// overlap. The totals are read after the threads are joined and the queue is drained, because a
// request can be answered well after queueRequest returned. Even i goes to the open network and
// odd i to the shut one, so 240 must be accepted and 240 rejected.
TEST(Concurrency, RequestsFetchesAndUpdatesTogether) {
    TempDir dir;
    ScopedConfig config("SECURITY_MANAGER_FILE_PATH", dir.file("security.xml"));
    java::reset();
    SharedPtr<Network> open = network("Open", "wlan0", "00:11:22:33:44:55");
    open->flags |= Network::whiteListed;
    open->expiration = INT32_MAX;
    Network::put(open, nullptr);
    SharedPtr<Network> shut = network("Shut", "wlan1", "00:11:22:33:44:66");
    shut->flags |= Network::blackListed;
    shut->expiration = INT32_MAX;
    Network::put(shut, nullptr);
    startQueue();

    const int kThreads = 8, kEach = 60;
    // Each thread appends to its own inner vector, and the outer one has its full size before the
    // threads start, so no lock is needed.
    std::vector<std::vector<SharedPtr<ScriptedRequest> > > made(kThreads);
    std::atomic<int> refused(0);
    std::atomic<bool> requestsDone(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            for (int i = 0; i < kEach; ++i) {
                // With i below 60, thread 3 at i = 17 gets 10.3.0.18. Distinct addresses keep one
                // request from sharing a client address with another.
                const std::string address = "10." + std::to_string(t) + "." + std::to_string(i / 200) + "." +
                                            std::to_string(i % 200 + 1);
                SharedPtr<ScriptedRequest> r = request(connection(address, i % 2 ? shut : open), false);
                made[t].push_back(r);
                if (!queueRequest(r)) ++refused;
            }
        });
    }
    // Java threads fetch copies and hand records back while the requests are decided.
    std::atomic<int> fetches(0), nullFetches(0);
    std::vector<std::thread> javaThreads;
    for (int j = 0; j < 2; ++j) {
        javaThreads.emplace_back([&, j]() {
            JNIEnv* env = vorla::testing::jniEnv();
            // Each Java thread does at least 25 rounds even when the requests finish early, which
            // guarantees the 50 fetches expected below.
            for (int round = 0; round < 25 || !requestsDone.load(); ++round) {
                const char* name = j == 0 ? "getNetworks" : "getConnections";
                const char* sig = j == 0 ? "()[Lcom/norvane/vorla/security/Network;"
                                         : "()[Lcom/norvane/vorla/security/Connection;";
                jobjectArray a = static_cast<jobjectArray>(java::callObject(nullptr, java::manager(), name, sig));
                ++fetches;
                if (!a) {
                    ++nullFetches;
                    continue;
                }
                if (j == 0 && env->GetArrayLength(a) > 0) {
                    jobject n = env->GetObjectArrayElement(a, 0);
                    java::callVoid(nullptr, java::manager(), "update", "(Lcom/norvane/vorla/security/Network;)V", n);
                    // The loop below closes this same record again, so a second close must be
                    // harmless.
                    java::run(n, "close");
                    env->DeleteLocalRef(n);
                }
                for (jsize i = 0; i < env->GetArrayLength(a); ++i) {
                    jobject o = env->GetObjectArrayElement(a, i);
                    java::run(o, "close");
                    env->DeleteLocalRef(o);
                }
                // These native threads do not return to Java between rounds, so undeleted local
                // references would pile up until the thread detaches.
                env->DeleteLocalRef(a);
            }
        });
    }
    for (auto& t : threads) t.join();
    requestsDone = true;
    for (auto& t : javaThreads) t.join();
    ASSERT_TRUE(drain(30));

    EXPECT_EQ(0, refused.load());
    EXPECT_EQ(0, nullFetches.load());
    EXPECT_GE(fetches.load(), 50);
    int accepted = 0, rejected = 0;
    for (auto& list : made)
        for (auto& r : list) {
            ASSERT_EQ(1, r->answers()) << r->connection()->ip.asString();
            accepted += r->accepted.load();
            rejected += r->rejected.load();
        }
    EXPECT_EQ(kThreads * kEach / 2, accepted);
    EXPECT_EQ(kThreads * kEach / 2, rejected);
    EXPECT_EQ(0, java::questionCalls());
    size_t stored = 0;
    ASSERT_TRUE(onQueue([&]() { stored = Network::_networks.size(); }));
    EXPECT_EQ(2u, stored) << "updates of fetched copies change the stored records, never add";
}

}  // namespace
