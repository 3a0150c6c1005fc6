// Deliverable: callsplugin. The plugin in a real JVM against the Java fake telephony: dial errors
// by exception class, call states, the call log from Java, and the loading hook.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CallControlAPI.h"
#include "CallsHarness.h"

using vorla::testing::PluginReply;
using callstest::PHONE;
using callstest::addEntry;
using callstest::phoneCalls;
using callstest::phoneText;
namespace vt = vorla::testing;

namespace {

// The tests share one pattern: ask() sends a request through the plugin, phoneText() and
// callStaticVoid() set up the Java phone beforehand, and phoneCalls() returns the lines that phone
// wrote down, oldest first. Call and entry ids start at 1 in each test, so the expected bodies can
// name them outright.
class JavaCallControl : public callstest::CallsPluginTest {};

TEST_F(JavaCallControl, ADialReachesThePhoneAndAnswersTheNewCall) {
    // %2B has to be escaped, since a bare plus in a query can be read as a space. The log line
    // below shows the decoded number, followed by -1 because the request gave no option.
    PluginReply first = ask("POST", "/ws/telephony/calls?telNum=%2B15550100");
    EXPECT_EQ(201, first.status());
    EXPECT_EQ("http://127.0.0.1:6789/ws/telephony/calls/1", first.header("Location"));
    // %23 is the escaped #, which would otherwise begin a fragment and cut the number to *31.
    PluginReply second = ask("POST", "/ws/telephony/calls?telNum=*31%23");
    EXPECT_EQ("http://127.0.0.1:6789/ws/telephony/calls/2", second.header("Location"));
    EXPECT_EQ((std::vector<std::string>{"dial +15550100 -1", "dial *31# -1"}), phoneCalls());
}

TEST_F(JavaCallControl, DialFailuresAreToldApartByExceptionClass) {
    const struct {
        const char* kind;
        const char* text;
    } cases[] = {
        {"network", "no network"},
        {"calls", "too many calls"},
        {"argument", "bad arguments"},
        {"state", "unknown error has occurred"},
    };
    // Each round arms one failure and uses it up with one dial, so the rounds stay independent.
    // The status is 500 for all of them; the text alone tells the exception classes apart.
    for (const auto& c : cases) {
        phoneText("failNextDial", c.kind);
        PluginReply a = ask("POST", "/ws/telephony/calls?telNum=5550100");
        EXPECT_EQ(500, a.status()) << c.kind;
        EXPECT_EQ(std::string("Unable to dial - errorcode - ") + c.text, a.body()) << c.kind;
        // No call came into being, so there must be no address for one.
        EXPECT_FALSE(a.hasHeader("Location")) << c.kind;
    }
    // The phone refuses a number it cannot dial with IllegalArgumentException.
    PluginReply tooLong = ask("POST", "/ws/telephony/calls?telNum=" + std::string(65, '1'));
    EXPECT_EQ(500, tooLong.status());
    EXPECT_EQ("Unable to dial - errorcode - bad arguments", tooLong.body());
}

// Checks both directions: how Java's state number becomes callStatus, and how previousState and
// timeout reach Java.
TEST_F(JavaCallControl, TheStateOfACallComesFromThePhone) {
    ask("POST", "/ws/telephony/calls?telNum=5550100");
    PluginReply alerting = ask("GET", "/ws/telephony/calls/1?previousState=0&timeout=2.5");
    EXPECT_EQ(200, alerting.status());
    // Nothing has set a state yet, so 2 is what the phone reports for a call just dialled.
    EXPECT_EQ("{\"callStatus\":\"2\"}", alerting.body());
    // 0, 3 and 4 pass through unchanged. Numbers outside the known states, above (7, 9) or below
    // (-1), are all reported as 4.
    const struct {
        int java;
        const char* state;
    } cases[] = {{0, "0"}, {3, "3"}, {4, "4"}, {7, "4"}, {9, "4"}, {-1, "4"}};
    for (const auto& c : cases) {
        vt::callStaticVoid(PHONE, "setCallState", "(II)V", 1, c.java);
        EXPECT_EQ(std::string("{\"callStatus\":\"") + c.state + "\"}", ask("GET", "/ws/telephony/calls/1?previousState=1").body())
            << c.java;
    }
    const std::vector<std::string> calls = phoneCalls();
    // Guards the two indexes below. calls[0] is the dial, and setCallState leaves no line of its
    // own, so calls[2] is the first request of the loop.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ("checkStatus 1 2.5 0", calls[1]);
    // Without a timeout in the query, Java is given 1000.0; the last number is the previousState
    // of the request.
    EXPECT_EQ("checkStatus 1 1000.0 1", calls[2]);
}

TEST_F(JavaCallControl, AStatusTheJavaSideCannotGiveIs404) {
    // No call was dialled yet, so the phone knows no id 77.
    PluginReply unknown = ask("GET", "/ws/telephony/calls/77?previousState=0");
    EXPECT_EQ(404, unknown.status());
    EXPECT_EQ("Could not retrieve call status, callID may be invalid", unknown.body());
    ask("POST", "/ws/telephony/calls?telNum=5550100");
    // The failure holds for one checkStatus only: the same request gets 404 and then 200, so a
    // Java failure does not spoil the call for later requests.
    phoneText("failNext", "checkStatus");
    EXPECT_EQ(404, ask("GET", "/ws/telephony/calls/1?previousState=0").status());
    EXPECT_EQ(200, ask("GET", "/ws/telephony/calls/1?previousState=0").status());
}

TEST_F(JavaCallControl, ThePhoneCannotEndCalls) {
    // No call 3 exists, yet the answer is "not supported" and not 404: the refusal does not depend
    // on the id.
    PluginReply a = ask("DELETE", "/ws/telephony/calls/3");
    EXPECT_EQ(500, a.status());
    EXPECT_EQ("Unable to dial - errorcode not supported", a.body());
    // The body is compared byte for byte, including the line break between the two services.
    EXPECT_EQ("{\"unknownPhoneNumber\":\"-1\",\"privatePhoneNumber\":\"-2\",\"payphonePhoneNumber\":\"-3\","
              "\"services\":[\"dial\",\n\"checkStatus\"]}",
              ask("GET", "/ws/telephony/capabilities").body());
}

TEST_F(JavaCallControl, TheCallLogPageAsJavaFillsIt) {
    // The quotes here and the backslash in the second entry must come out escaped in the JSON. The
    // arguments run source, its name, destination, its name, flags, duration, timestamp, network.
    const int ada = addEntry("+1 555", "Ada \"the\" first", "", "", "incoming,new", 12, 1767261600LL, "GSM");
    // The timestamp is 4294967296 + 5, and the page below is expected to show its low 32 bits, 5.
    addEntry("", "", "*31#", "Grace\\Hopper", "outgoing", 0, (1LL << 32) + 5, "UMTS");
    // addEntry takes no contact ids, so they are set afterwards, on the first entry only; the
    // second one shows them empty.
    vt::callStaticVoid(PHONE, "setContactIds", "(ILjava/lang/String;Ljava/lang/String;)V", ada, vt::javaString("c1"),
                       vt::javaString(""));
    PluginReply a = ask("GET", "/ws/telephony/log");
    ASSERT_EQ(200, a.status()) << a.body();
    EXPECT_EQ("{\"items\":["
              "{\"id\":\"1\",\"source\":\"+1 555\",\"sourceName\":\"Ada \\\"the\\\" first\",\"sourceContactId\":\"c1\","
              "\"destination\":\"\",\"destinationName\":\"\",\"destinationContactId\":\"\",\"flags\":[\"incoming\",\"new\"],"
              "\"duration\":12,\"timestamp\":1767261600,\"network\":\"GSM\"},"
              "{\"id\":\"2\",\"source\":\"\",\"sourceName\":\"\",\"sourceContactId\":\"\",\"destination\":\"*31#\","
              "\"destinationName\":\"Grace\\\\Hopper\",\"destinationContactId\":\"\",\"flags\":[\"outgoing\"],"
              "\"duration\":0,\"timestamp\":5,\"network\":\"UMTS\"}"
              "],\"size\":2}",
              a.body());
    EXPECT_EQ("W\"3\"", a.header("ETag"));
    // The tag just handed out, sent back with the log unchanged, saves the client the page.
    EXPECT_EQ(304, ask("GET", "/ws/telephony/log", {{"If-None-Match", "W\"3\""}}).status());
}

TEST_F(JavaCallControl, PagingSortAndSearchGoToJava) {
    // Ids 1 to 5 get the times 100 down to 96, so ascending time is the reverse of the id order:
    // 5, 4, 3, 2, 1.
    for (int i = 0; i < 5; ++i) addEntry("55501" + std::to_string(i), "n" + std::to_string(i), "", "", "missed", 0, 100 - i, "");
    // Skipping one and taking two of 5, 4, 3, 2, 1 gives 4 and 3. The size stays 5, as it counts
    // the whole log and not the page.
    PluginReply page = ask("GET", "/ws/telephony/log?startIndex=1&maxItems=2&sort=time-ascending");
    ASSERT_EQ(200, page.status());
    EXPECT_NE(std::string::npos, page.body().find("{\"id\":\"4\","));
    EXPECT_NE(std::string::npos, page.body().find("{\"id\":\"3\","));
    EXPECT_EQ(std::string::npos, page.body().find("{\"id\":\"5\","));
    EXPECT_NE(std::string::npos, page.body().find("],\"size\":5}"));
    PluginReply found = ask("GET", "/ws/telephony/log?searchQuery=source:555013");
    // Position 0 means the body begins with entry 4 (555013, made with i = 3), so nothing comes
    // before it.
    EXPECT_EQ(0u, found.body().find("{\"items\":[{\"id\":\"4\","));
    EXPECT_NE(std::string::npos, found.body().find("],\"size\":1}"));
    const std::vector<std::string> calls = phoneCalls();
    // Each of the two requests asks for the revision and then for the list, which puts the lists
    // at 1 and 3.
    ASSERT_EQ(4u, calls.size());
    // The dash stands where a request has no search; then come start, maximum and sort. The second
    // request named none of these three and shows the defaults 0, 10000 and 1.
    EXPECT_EQ("getCallLogSearch - 1 2 2", calls[1]);
    EXPECT_EQ("getCallLogSearch 5:555013 0 10000 1", calls[3]);
}

// A failure and a null from Java must give the same 500, so that a client can't take a broken log
// for one without entries.
TEST_F(JavaCallControl, JavaFailingAListIsNeverAnEmptyPage) {
    const struct {
        const char* how;
        const char* method;
        const char* query;
        int status;
        const char* body;
    } cases[] = {
        {"failNext", "revision", "", 500, "Cant execute revision - please report this to developer"},
        {"nullNext", "revision", "", 500, "Cant execute revision - please report this to developer"},
        {"failNext", "getCallLogSearch", "", 500, "Unable to retrieve call log. Call developer"},
        {"nullNext", "getCallLogSearch", "", 500, "Unable to retrieve call log. Call developer"},
        {"failNext", "getCallLogSearch", "?searchQuery=ada", 500, "Unable to search call log. Call developer"},
        {"nullNext", "getCallLogSearch", "?searchQuery=ada", 500, "Unable to search call log. Call developer"},
    };
    for (const auto& c : cases) {
        phoneText(c.how, c.method);
        PluginReply a = ask("GET", std::string("/ws/telephony/log") + c.query);
        EXPECT_EQ(c.status, a.status()) << c.how << " " << c.method << c.query;
        EXPECT_EQ(c.body, a.body()) << c.how << " " << c.method << c.query;
        // The armed failure is spent: a plain request works again before the next case arms its
        // own.
        EXPECT_EQ(200, ask("GET", "/ws/telephony/log").status());
    }
    // A log that really is empty is a 200 with this body, unlike the cases above.
    EXPECT_EQ("{\"items\":[],\"size\":0}", ask("GET", "/ws/telephony/log").body());
}

TEST_F(JavaCallControl, UpdateAndDeleteChangeTheLogAndItsRevision) {
    const int id = addEntry("1", "", "", "", "incoming,new", 0, 0, "");
    const std::string before = ask("GET", "/ws/telephony/log").header("ETag");
    EXPECT_EQ(200, ask("PUT", "/ws/telephony/log/" + std::to_string(id)).status());
    // The entry was added with two flags; after the PUT the phone reports 1.
    EXPECT_EQ(1, vt::callStaticInt(PHONE, "flagsOf", "(I)I", id));
    const std::string updated = ask("GET", "/ws/telephony/log").header("ETag");
    EXPECT_NE(before, updated);
    // The tag from before the update no longer matches, so the page is sent again and not a 304.
    EXPECT_EQ(200, ask("GET", "/ws/telephony/log", {{"If-None-Match", before}}).status());
    EXPECT_EQ(200, ask("DELETE", "/ws/telephony/log/" + std::to_string(id)).status());
    EXPECT_EQ(0, vt::callStaticInt(PHONE, "entryCount", "()I"));
    PluginReply again = ask("DELETE", "/ws/telephony/log/" + std::to_string(id));
    EXPECT_EQ(404, again.status());
    EXPECT_EQ("Unable to delete call log, log id possibly invalid", again.body());
    EXPECT_EQ("Unable to update call log, log id possibly invalid", ask("PUT", "/ws/telephony/log/7").body());
    const int other = addEntry("2", "", "", "", "", 0, 0, "");
    // An exception in Java gives the same 404 as an unknown id, and the entry stays, as the count
    // at the end shows.
    phoneText("failNext", "removeCallLogEntry");
    EXPECT_EQ(404, ask("DELETE", "/ws/telephony/log/" + std::to_string(other)).status());
    phoneText("failNext", "updateCallLogEntry");
    EXPECT_EQ(404, ask("PUT", "/ws/telephony/log/" + std::to_string(other)).status());
    EXPECT_EQ(1, vt::callStaticInt(PHONE, "entryCount", "()I"));
}

TEST_F(JavaCallControl, ThePhoneLoadsOnceAtInitWhateverComesAfter) {
    // Read before this test sends a request, so the loading can't be the work of the first one.
    EXPECT_EQ(1, vt::callStaticInt(PHONE, "loadings", "()I"));
    addEntry("1", "", "", "", "", 0, 0, "");
    std::atomic<int> ok(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // The threads only count good answers in the atomic; the check waits until all are joined.
        // 6 threads with 20 requests each make 120.
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                PluginReply a = ask("GET", "/ws/telephony/log");
                if (a.status() == 200 && a.body().find("\"size\":1}") != std::string::npos) ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(120, ok.load());
    EXPECT_EQ(1, vt::callStaticInt(PHONE, "loadings", "()I"));
    EXPECT_EQ(0, vt::callStaticInt(PHONE, "unloadings", "()I"));
}

TEST_F(JavaCallControl, TheInterfaceItselfAsksJavaOnlyWhenAnAnswerIsWanted) {
    typedef Container::SharedPtr<CallControlAPI> Instance();
    // The function is found in the plugin by its mangled name, that of CallControlAPI::instance().
    // The name does not carry the return type, so the typedef must be kept equal to the
    // declaration by hand.
    Container::SharedPtr<CallControlAPI> phone = callstest::symbol<Instance>("_ZN14CallControlAPI8instanceEv")();
    ASSERT_FALSE(phone.isNull());
    const CommonPlugin::SearchQueryFilter everything;
    // With no place for the page the call still succeeds, but leaves no search in the phone's log.
    EXPECT_TRUE(phone->getCallLogSearch(everything, 0, 10, CallControlAPI::NATURAL, nullptr));
    EXPECT_TRUE(phone->getRevision(nullptr));
    EXPECT_EQ(static_cast<int>(CallControlAPI::NOT_SUPPORTED), static_cast<int>(phone->terminate(1)));
    EXPECT_FALSE(phone->hold(1));
    EXPECT_FALSE(phone->select(1));
    // addCallLogEntry takes a non-const reference, so the entry needs a variable.
    Container::SharedPtr<CallLog> entry(new CallLog());
    EXPECT_FALSE(phone->addCallLogEntry(entry));
    EXPECT_EQ(CallControlAPI::CAN_DIAL | CallControlAPI::CAN_CHECK_STATUS, phone->getCapabilities());
    Container::SharedPtr<CallLogList> page;
    EXPECT_TRUE(phone->getCallLogList(0, 10, CallControlAPI::TIME_DESCENDING, &page));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->items.empty());
    // The one search is that of getCallLogList, which reaches Java as a search without a query.
    // terminate, hold, select and addCallLogEntry leave no line.
    EXPECT_EQ((std::vector<std::string>{"revision", "getCallLogSearch - 0 10 3"}), phoneCalls());
}

}  // namespace
