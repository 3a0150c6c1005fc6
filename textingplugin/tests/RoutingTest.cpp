// Deliverable: textingplugin. The router: which handler each method and path reaches, and the
// fixed replies of capabilities and folders.
#include <dlfcn.h>

#include "TextingHarness.h"

using namespace textingtest;

namespace {

// Sent both when no route matches the path and when the matching route does not serve the method.
// It repeats the router's own constant, so the two must change together.
const char* const NOT_FOUND = "Unable to locate URL";
// Compared as a whole, so field order counts. The 200 for synopsisMaxSize is the default used when
// QUORIENT_MSGING_PLUGIN_SYNOPSIS is unset, so this binary must not run with another value in it.
const char* const CAPS =
    "{\"smsMaxSize\":459,\"synopsisMaxSize\":200,\"smsSearchMaxItemsMin\":0,\"smsSearchMaxItemsMax\":60,"
    "\"smsSearchLengthMin\":1,\"smsSearchLengthMax\":1000,\"smsDraftsSupported\":1,\"smsMultiPartSupported\":1,"
    "\"unknownPhoneNumber\":\"-1\",\"privatePhoneNumber\":\"-2\",\"payphonePhoneNumber\":\"-3\",\"flags\":[\"sms\",\"threads\"]}";
// Drafts has an empty role because its folder holds Folder::NONE; the other three carry a role
// name.
const char* const FOLDERS =
    "{\"items\":[{\"id\":\"1\",\"name\":\"Inbox\",\"role\":\"inbox\",\"types\":[\"sms\"]},"
    "{\"id\":\"2\",\"name\":\"Sent Messages\",\"role\":\"sent\",\"types\":[\"sms\"]},"
    "{\"id\":\"3\",\"name\":\"Drafts\",\"role\":\"\",\"types\":[\"sms\"]},"
    "{\"id\":\"4\",\"name\":\"Outbox\",\"role\":\"outbox\",\"types\":[\"sms\"]}],\"size\":4}";
// Holds because the fake store is reset before each test.
const char* const EMPTY_LIST = "{\"items\":[],\"size\":0}";

class TextingRoutingTest : public TextingTest {};

// Routes are tried in table order and the first matching path decides, so a wrong method on a
// matched path is refused and not passed on to a later route.
TEST_F(TextingRoutingTest, EachPathAndMethodReachesItsHandler) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* body;
    };
    // Capabilities and folders match as prefixes, so foldersX still lists the folders; the message
    // list takes its exact path. In /ws/messaging/messages/5 the router finds "messages/" with no
    // slash after it and calls getMessage, while sms/messages/12/parts/0 has a later slash and
    // gets the parts refusal. "/messages" alone counts as a collection and reaches createMessage.
    const Case cases[] = {
        {"GET", "/ws/messaging/capabilities", 200, CAPS},
        {"GET", "/ws/messaging/capabilities/x", 200, CAPS},
        {"POST", "/ws/messaging/capabilities", 404, NOT_FOUND},
        {"get", "/ws/messaging/capabilities", 404, NOT_FOUND},
        {"GET", "/ws/messaging/folders", 200, FOLDERS},
        {"GET", "/ws/messaging/foldersX", 200, FOLDERS},
        {"DELETE", "/ws/messaging/folders", 404, NOT_FOUND},
        {"GET", "/ws/messaging/messages", 200, EMPTY_LIST},
        {"POST", "/ws/messaging/messages", 404, NOT_FOUND},  // the list path takes it and refuses the method
        {"GET", "/ws/messaging/messages/", 404, "type invalid"},
        {"GET", "/ws/messaging/sms/messages/12/parts/0", 404, "Message part retrieval is currently unsupported"},
        {"DELETE", "/ws/messaging/sms/messages/12/parts/0", 404, NOT_FOUND},
        {"GET", "/ws/messaging/mms/messages/5", 404, "Message ID not present"},  // no backend serves mms
        {"GET", "/ws/messaging/messages/5", 404, "type invalid"},             // its type text is "messaging"
        {"GET", "/ws/messaging/SMS/messages/5", 404, "type invalid"},
        {"GET", "/ws/messaging/sms/messages/5", 404, "Message ID not present"},
        {"GET", "/ws/messaging/sms/messages/", 404, "Message ID not present"},
        {"GET", "/ws/messaging/xmessages/5", 404, "Type not present"},
        {"DELETE", "/ws/messaging/xmessages/5", 404, "Type not found"},
        {"DELETE", "/ws/messaging/mms/messages/5", 404, "Message does not exist, unable to delete contact"},
        {"DELETE", "/ws/messaging/sms/messages/", 404, "Message ID not found"},
        {"DELETE", "/ws/messaging/sms/messages/5", 404, "Message does not exist, unable to delete contact"},
        {"PUT", "/ws/messaging/xmessages/5", 404, "Message type not found"},
        {"PUT", "/ws/messaging/bad/messages/5", 404, "invalid message type"},
        {"PUT", "/ws/messaging/mms/messages/5", 404, "only sms type is supported"},
        {"PUT", "/ws/messaging/sms/messages/", 404, "Message ID not found"},
        {"PUT", "/ws/messaging/sms/messages/5", 400, "folderId is not set"},
        {"POST", "/ws/messaging/sms/messages/5", 404, NOT_FOUND},
        {"GET", "/ws/messaging/sms/messages", 404, NOT_FOUND},
        {"POST", "/ws/messaging/xmessages", 404, "Message type not found"},
        {"POST", "/ws/messaging/bad/messages", 404, "invalid message type"},
        {"POST", "/ws/messaging/mms/messages", 404, "only sms type is supported"},
        {"POST", "/ws/messaging/sms/messages", 400, "folderId is not set"},
        {"POST", "/messages", 404, "invalid message type"},
        {"GET", "/ws/messaging/", 404, NOT_FOUND},
        {"GET", "/ws/messaging/nothing", 404, NOT_FOUND},
        {"PUT", "/ws/messaging/message", 404, NOT_FOUND},
        {"GET", "", 404, NOT_FOUND},
    };
    for (const Case& c : cases) {
        PluginReply r = request(c.method, c.target);
        EXPECT_EQ(c.status, r.status()) << c.method << " " << c.target;
        EXPECT_EQ(c.body, r.body()) << c.method << " " << c.target;
        // Refusals are plain text with their length.
        if (c.status != 200) {
            EXPECT_EQ("text/plain; charset=utf-8", r.header("Content-Type")) << c.target;
            // The length comes from the expected text: "type invalid" needs a Content-Length of
            // 12.
            EXPECT_EQ(std::to_string(std::string(c.body).size()), r.header("Content-Length")) << c.target;
        }
    }
    // None of the refused requests stored, sent or changed anything.
    for (const char* method : {"add", "send", "update"}) EXPECT_TRUE(callsOf(method).empty()) << method;
}

TEST_F(TextingRoutingTest, CapabilitiesAndFoldersHeaders) {
    for (const char* target : {"/ws/messaging/capabilities", "/ws/messaging/folders"}) {
        PluginReply r = get(target);
        // The whole list of names is compared in order, so a header added to these replies fails
        // here.
        EXPECT_EQ((std::vector<std::string>{"Content-Type", "Cache-Control"}), r.headerNames()) << target;
        EXPECT_EQ(vorla::testing::JSON_TYPE, r.header("Content-Type"));
        EXPECT_EQ("no-cache", r.header("Cache-Control"));
    }
    // Neither asks Java anything.
    EXPECT_TRUE(callsOf("search").empty());
    EXPECT_TRUE(callsOf("revision").empty());
}

TEST_F(TextingRoutingTest, DescriptorAndLog) {
    const PluginDescriptor& d = plugin();
    EXPECT_EQ(1, d.version);
    EXPECT_EQ("init stop terminate handleRequest", vt::filledSlots(d));
    // Stop has an empty body and terminate only drains the request queue, so the plugin must still
    // answer afterwards. plugin() keeps one descriptor for the process, and other tests go on
    // using it.
    d.stop();
    d.terminate();  // nothing waits: nothing is answered
    EXPECT_EQ(200, get("/ws/messaging/capabilities").status());

    // The exported log forwards to the host under the plugin's name, and has C++ linkage: it can
    // never stand in for the C library's log(double).
    const std::string path = vt::libDir() + "/libtextingplugin.so";
    // RTLD_NOLOAD gives a handle only if the library is already loaded, which plugin() above has
    // seen to. The test thus reaches the copy whose pluginHost was set; with a null host, log
    // returns without writing.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(nullptr, handle);
    typedef void (*LogFunction)(log_level, const char*, ...);
    // dlsym needs the mangled name, which encodes the parameter types. Changing the signature of
    // log changes the symbol, and this lookup then gives null.
    LogFunction pluginLog = reinterpret_cast<LogFunction>(dlsym(handle, "_Z3logN9Container9log_levelEPKcz"));
    ASSERT_NE(nullptr, pluginLog);
    void* plainLog = dlsym(handle, "log");
    Dl_info info;
    // A lookup through the handle also searches the libraries the plugin depends on, so the C
    // library's log may turn up. dladdr names the file that holds it, which must not be the
    // plugin; finding none is fine too.
    if (plainLog && dladdr(plainLog, &info)) {
        EXPECT_EQ(std::string::npos, std::string(info.dli_fname).find("textingplugin"));
    }
    {
        vt::LogCapture log;
        pluginLog(Container::LOG_ERROR, "texting says %d", 42);
        EXPECT_TRUE(log.contains("texting says 42")) << log.dump();
    }
    dlclose(handle);
}

}  // namespace
