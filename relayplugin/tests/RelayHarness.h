// Loads librelayplugin.so the way the dispatcher does (entry, then init) on a store in a
// temporary folder of this process, hands it connections made of the request doubles, and
// stops it when the tests end. The store the tests look at is the plugin's own (one library).
#ifndef RELAYPLUGIN_TESTS_RELAYHARNESS_H
#define RELAYPLUGIN_TESTS_RELAYHARNESS_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "MessageQueueingAPI.h"
#include "Plugin.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/PluginClient.h"
#include "vorla/testing/Testing.h"

namespace relaytest {

namespace vt = vorla::testing;
using Container::MessageQueueingAPI;
using Container::SharedPtr;
using vt::PluginReply;

// The last four pointers are functions the library exports by name beside its descriptor. Once
// loaded() has returned, none of the five members is null, so callers use them without a check.
struct LoadedPlugin {
    const PluginDescriptor* descriptor = nullptr;
    unsigned long long (*storeQueries)() = nullptr;
    int (*pendingPolls)() = nullptr;
    unsigned long long (*visits)() = nullptr;
    unsigned long long (*windowReads)() = nullptr;
};

// The function-local static makes the load happen once, on first use. If the lambda throws, the
// plugin counts as not loaded and the next call tries again, though the temporary folder, a static
// of its own, is kept.
inline LoadedPlugin& loaded() {
    static LoadedPlugin plugin = [] {
        static vt::TempDir dir("relayplugin");
        // Both variables must be set before anything asks for the store: its database and schema
        // paths are read from the environment once and then kept in statics. The last argument, 1,
        // replaces values inherited from the shell.
        setenv("QUORIENT_MSGQDB_PATH", dir.file("msgq.db").c_str(), 1);
        setenv("QUORIENT_MSQG_SQLITE_SCHEMA", (vt::libDir() + "/schema_msgq.sql").c_str(), 1);
        // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the
        // load and not a later test. RTLD_LOCAL keeps its symbols out of the global scope, so they
        // are looked up through this handle.
        void* library = dlopen((vt::libDir() + "/librelayplugin.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) throw std::runtime_error(std::string("cannot load the relay plugin: ") + dlerror());
        auto mainEntry = reinterpret_cast<PluginMainEntryFunction>(dlsym(library, "pluginMainEntry"));
        LoadedPlugin p;
        if (!mainEntry || mainEntry(vt::fakePluginHost(), &p.descriptor) != 0 || !p.descriptor)
            throw std::runtime_error("the relay plugin has no usable entry");
        p.storeQueries = reinterpret_cast<unsigned long long (*)()>(dlsym(library, "relayReaderStoreQueries"));
        p.pendingPolls = reinterpret_cast<int (*)()>(dlsym(library, "relayReaderPendingPolls"));
        p.visits = reinterpret_cast<unsigned long long (*)()>(dlsym(library, "relayReaderVisits"));
        p.windowReads = reinterpret_cast<unsigned long long (*)()>(dlsym(library, "relayReaderWindowReads"));
        if (!p.storeQueries || !p.pendingPolls || !p.visits || !p.windowReads)
            throw std::runtime_error("the relay plugin lacks its reader's counters");
        // Runs last, so a library without a usable entry or without its counters is reported
        // before it is initialised.
        p.descriptor->init();
        return p;
    }();
    return plugin;
}

inline const PluginDescriptor& plugin() { return *loaded().descriptor; }

// Stops and joins the reader when the tests end, so no thread outlives the library.
class StopAtEnd : public ::testing::Environment {
public:
    void TearDown() override {
        if (!stopped) stopPlugin();
    }
    // Static, so that code running outside googletest can stop the plugin too. The flag is set
    // first, which keeps TearDown from stopping it a second time, and stop() comes before
    // terminate().
    static void stopPlugin() {
        stopped = true;
        plugin().stop();
        plugin().terminate();
    }
    static bool stopped;
};
inline bool StopAtEnd::stopped = false;

// "target" is the path with an optional raw query.
inline PluginReply send(const std::string& method, const std::string& target) {
    return vt::PluginClient(plugin()).send(method, target);
}
inline PluginReply get(const std::string& target) { return send("GET", target); }
inline PluginReply put(const std::string& target) { return send("PUT", target); }
inline PluginReply del(const std::string& target) { return send("DELETE", target); }

const std::string BASE = "/ws/msgqueue/1.0/";
const std::string EMPTY_LIST = "{\"items\":[],\"size\":0}";

inline SharedPtr<MessageQueueingAPI> store() { return MessageQueueingAPI::instance(); }

// A queue (made through the service) and subscribers, each test with its own names.
inline void makeQueue(const std::string& queue, const std::string& extra = "") {
    // extra is appended as it stands, so it must begin with '&'. A failed ASSERT leaves only this
    // helper: the calling test goes on, with the failure recorded.
    PluginReply e = put(BASE + "queues/" + queue + "?user_id=creator" + extra);
    ASSERT_EQ(200, e.status()) << e.body();
}
inline void subscribe(const std::string& queue, const std::string& client) {
    PluginReply e = put(BASE + "queues/" + queue + "/subscriptions/" + client);
    ASSERT_EQ(200, e.status()) << e.body();
}
// The text goes into the query unescaped, so callers pass plain words. The sender should differ
// from the subscriber, since the store does not count a client's own messages as unread.
inline void post(const std::string& queue, const std::string& id, const std::string& sender, const std::string& text) {
    PluginReply e = put(BASE + "queues/" + queue + "/" + id + "?user_id=" + sender + "&text=" + text);
    ASSERT_EQ(200, e.status()) << e.body();
}
inline std::string pollPath(const std::string& client, unsigned first = 0, unsigned end = 10) {
    return BASE + client + "/messages-with-bodies/" + std::to_string(first) + "/" + std::to_string(end);
}

// The empty window 0, 0 is enough here, because the count covers all the client's unread messages
// and not just those in the window.
inline unsigned unreadCount(const std::string& client) {
    SharedPtr<Container::MessageList> list(new Container::MessageList());
    unsigned count = 0;
    store()->selectUnreadMessages(client, 0, 0, &list, &count);
    return count;
}

inline int pendingPolls() { return loaded().pendingPolls(); }

class RelayTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
    // stopped plugin. Calling plugin() loads the library for whichever test comes first.
    void SetUp() override { ASSERT_FALSE(StopAtEnd::stopped); plugin(); }
};

}  // namespace relaytest

#endif
