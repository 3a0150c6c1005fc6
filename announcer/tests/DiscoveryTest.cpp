// Discovery through the application's natives on the loopback network, where the SSDP server
// opens no socket: the states, the description document and its template, and the failures.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "AnnouncerTesting.h"
#include "DiscoveryAuthentication.h"
#include "DiscoveryImpl.h"
#include "SecurityManagerQueue.h"

using namespace Container;
using vorla::testing::LogCapture;
using vorla::testing::ScopedConfig;
using vorla::testing::TempDir;

namespace {

// Drives discovery as the application does, through the app helpers and the Java natives, then
// checks the returned state, the parsed description document, the log and the C++ object behind
// them. A test usually installs a template, starts, reads the document and stops. The data and
// working folders lie in a temporary directory of the test's own, so no document, and no UDN in
// it, carries over to the next test. The discovery object is process-wide: TearDown stops it when
// it is running but does not destroy it.
class Discovery : public ::testing::Test {
protected:
    // The working folder is moved to an empty directory because templates are looked for there
    // too; a stray one would win over the template a test installs in the data folder.
    void SetUp() override {
        vorla::testing::resetJavaFakes();
        config.set("APP_DATA_FOLDER", dir.file("data"));
        config.set("SECURITY_MANAGER_FILE_PATH", dir.file("security.xml"));
        dir.mkdir("data/www");
        dir.mkdir("cwd");
        ASSERT_EQ(0, chdir(dir.file("cwd").c_str()));
    }
    // Also runs after a failed ASSERT has left a test early, so a discovery still running then is
    // stopped here. Leaving the working folder comes before dir is destroyed with the fixture.
    void TearDown() override {
        if (app::state() == RUNNING) app::stop();
        if (chdir("/") != 0) ADD_FAILURE() << "chdir";
    }

    void installTemplate(const std::string& text) { dir.writeFile("data/vorla_upnp_template.xml", text); }
    std::string document() const { return dir.file("data/www/description.xml"); }
    // The downcast gives the tests server(), udn() and location(), which have no Java native.
    SharedPtr<DiscoveryImpl> discovery() { return SharedPtr<DiscoveryImpl>::downcast(DiscoveryAPI::instance()); }

    // Members are destroyed in reverse order, so config goes first, while the folder its paths
    // point into still exists.
    TempDir dir;
    ScopedConfig config;
};

// [discovery] the states seen through getState across start, update, stop and destroy
TEST_F(Discovery, StatesThroughTheJavaNatives) {
    installTemplate(app::shippedTemplate());
    EXPECT_EQ(IDLE, app::state());
    // With nothing running, stop and update answer false and raise nothing; an exception would end
    // the test here.
    EXPECT_FALSE(app::stop()) << "nothing to stop";
    EXPECT_FALSE(app::update()) << "no server before start";
    EXPECT_EQ(IDLE, app::state());

    // Made before start so that nothing logged during the start is missed.
    LogCapture log;
    ASSERT_TRUE(app::start());
    EXPECT_EQ(RUNNING, app::state());
    EXPECT_TRUE(log.waitFor("New IP Address is local host", 5)) << "loopback: no socket, no announcement";
    EXPECT_FALSE(discovery()->server()->socketsOpen());
    // Clearing leaves only what the second start logs. No line from DiscoveryImpl shows that it
    // returned false without beginning any work.
    log.clear();
    EXPECT_FALSE(app::start()) << "a second start while running";
    EXPECT_EQ(0u, log.linesOf("DiscoveryImpl").size()) << log.dump();
    EXPECT_TRUE(app::update());
    EXPECT_EQ(RUNNING, app::state());

    // Discovery lets go of its server in stop, so a reference is taken first; without it there
    // would be nothing left to ask whether the thread has finished.
    SharedPtr<SSDPServer> server = discovery()->server();
    ASSERT_TRUE(app::stop());
    EXPECT_EQ(STOPPED, app::state());
    EXPECT_TRUE(server->isFinished()) << "stop returns after the SSDP thread has ended";
    EXPECT_TRUE(discovery()->server().isNull());
    server.reset();
    EXPECT_FALSE(app::stop());
    EXPECT_FALSE(app::update()) << "no server after stop";

    ASSERT_TRUE(app::start()) << "a stopped discovery starts again";
    EXPECT_EQ(RUNNING, app::state());
    ASSERT_TRUE(app::stop());

    // The object was STOPPED before this call. IDLE afterwards can therefore only come from a new
    // object, not from the old one surviving.
    app::destroy();
    EXPECT_EQ(IDLE, app::state()) << "the next call makes a new object";
}

// [discovery] the document written from the template: URLs, device fields from the settings, UDN
TEST_F(Discovery, DescriptionDocumentFromTheTemplate) {
    installTemplate(app::shippedTemplate());
    ASSERT_TRUE(app::start());
    // Read straight after start without waiting: the document has to be complete by the time start
    // returns.
    app::Document doc(document());
    // The settings come from announcer-test.conf, read while the library loaded.
    EXPECT_EQ("http://127.0.0.1:7123/phone/", doc.root("URLBase"));
    EXPECT_EQ("http://127.0.0.1:7123/phone/", doc.device("presentationURL"));
    EXPECT_EQ("Test Friendly Phone", doc.device("friendlyName"));
    // TinyXML decodes entities while reading, so getting the ampersand and angle brackets back
    // shows they were escaped in the file; written raw they would have broken the parse.
    EXPECT_EQ("Test & <Maker>", doc.device("manufacturer"));
    EXPECT_EQ("Model T", doc.device("modelName"));
    EXPECT_EQ("T-100", doc.device("modelNumber"));
    EXPECT_EQ("A phone under test", doc.device("modelDescription"));
    const std::string udn = doc.device("UDN");
    // A fixed beginning followed by twelve lower-case hex digits. The template's all-zero UUID
    // does not match, so this also proves that it was replaced.
    EXPECT_TRUE(std::regex_match(udn, std::regex("uuid:cc93d8e6-6b8b-4f60-87ca-[0-9a-f]{12}"))) << udn;
    // What discovery does not write stays as the template has it.
    EXPECT_EQ("urn:schemas-norvane-com:device:VorlaPhone:1", doc.device("deviceType"));
    EXPECT_EQ("http://www.norvane.com/", doc.device("manufacturerURL"));
    EXPECT_EQ("urn:norvane-com:serviceId:VorlaWebService", doc.serviceId());

    SharedPtr<DiscoveryImpl> d = discovery();
    // The same UDN must be held by the document, discovery and the SSDP server, otherwise
    // announcements would name a device the document does not describe.
    EXPECT_EQ(udn, d->udn());
    // The URL base with www/description.xml added, which mirrors where the file lies:
    // data/www/description.xml.
    EXPECT_EQ("http://127.0.0.1:7123/phone/www/description.xml", d->location());
    EXPECT_EQ(udn, d->server()->udn());
    EXPECT_EQ("urn:schemas-norvane-com:device:VorlaPhone:1", d->server()->deviceType());
    EXPECT_EQ("urn:schemas-norvane-com:service:VorlaWebService:1", d->server()->serviceType());
    ASSERT_TRUE(app::stop());
}

// [discovery] setters before the first start, an existing document across restarts, a new one after deletion
TEST_F(Discovery, DeviceFieldsAndTheUdnOfAnExistingDocument) {
    installTemplate(app::shippedTemplate());
    app::set("setManufacturer", "Maker One");
    // The four bytes are one character outside the Basic Multilingual Plane, which Java holds as
    // two surrogates. Finding the same bytes in the document shows that it survives the way
    // through Java.
    app::set("setModelName", "Model \xf0\x9f\x93\xb1");
    app::set("setModelNumber", "N1");
    app::set("setDeviceDescription", "First");
    app::set("setUserFriendlyName", "Kitchen phone");
    app::set("setApplicationName", "Written nowhere");
    ASSERT_TRUE(app::start());
    std::string udn;
    {
        app::Document doc(document());
        EXPECT_EQ("Maker One", doc.device("manufacturer"));
        EXPECT_EQ("Model \xf0\x9f\x93\xb1", doc.device("modelName"));
        EXPECT_EQ("N1", doc.device("modelNumber"));
        EXPECT_EQ("First", doc.device("modelDescription"));
        EXPECT_EQ("Kitchen phone", doc.device("friendlyName"));
        udn = doc.device("UDN");
    }
    // The raw text is searched instead of one element, so the application name would be found
    // wherever it had been written.
    std::string text;
    ASSERT_TRUE(Filesystem::readFile(document(), &text));
    EXPECT_EQ(std::string::npos, text.find("Written nowhere"));

    // Only the friendly name (and the URLs) follow later changes while the document exists.
    app::set("setManufacturer", "Maker Two");
    // After this update the document holds the new friendly name beside the old maker. "Maker Two"
    // is kept by discovery but stays out of the file for as long as the file exists.
    app::set("setUserFriendlyName", "Hall phone");
    ASSERT_TRUE(app::update());
    {
        app::Document doc(document());
        EXPECT_EQ("Hall phone", doc.device("friendlyName"));
        EXPECT_EQ("Maker One", doc.device("manufacturer"));
        EXPECT_EQ(udn, doc.device("UDN"));
    }
    ASSERT_TRUE(app::stop());
    // A restart finds the existing document and treats it as update did: the UDN stays and the
    // maker is still "Maker One".
    ASSERT_TRUE(app::start());
    {
        app::Document doc(document());
        EXPECT_EQ(udn, doc.device("UDN")) << "a restart keeps the UDN";
        EXPECT_EQ("Maker One", doc.device("manufacturer"));
    }
    ASSERT_TRUE(app::stop());

    // Deleting the file forces the next start to build from the template. That is when "Maker
    // Two", set before the update above, finally appears, together with a fresh UDN.
    ASSERT_EQ(0, unlink(document().c_str()));
    ASSERT_TRUE(app::start());
    app::Document doc(document());
    EXPECT_NE(udn, doc.device("UDN")) << "a new document gets a new UDN";
    EXPECT_EQ("Maker Two", doc.device("manufacturer"));
    ASSERT_TRUE(app::stop());
}

// [discovery] a document whose UDN lost its text gets a new UDN and the device fields again
TEST_F(Discovery, DocumentWithAnEmptyUdnIsMadeAgain) {
    // The all-zero UUID is cut out, leaving an empty UDN element in an otherwise whole document.
    // No template is installed, so this start has only the document to work from.
    dir.writeFile("data/www/description.xml", app::replaced(app::shippedTemplate(),
                                                            "uuid:00000000-0000-0000-0000-000000000000", ""));
    ASSERT_TRUE(app::start());
    app::Document doc(document());
    EXPECT_TRUE(std::regex_match(doc.device("UDN"), std::regex("uuid:cc93d8e6-6b8b-4f60-87ca-[0-9a-f]{12}")))
        << doc.device("UDN");
    // The template text says Norvane here, so the maker from the settings proves that the device
    // fields were written again along with the UDN.
    EXPECT_EQ("Test & <Maker>", doc.device("manufacturer"));
    EXPECT_EQ(doc.device("UDN"), discovery()->server()->udn());
    ASSERT_TRUE(app::stop());
}

// [discovery] a broken template makes start fail with its reason, and discovery stays usable
TEST_F(Discovery, BrokenTemplatesFailTheStart) {
    const std::string good = app::shippedTemplate();
    // A template, a label for failure messages and the text the exception must contain. Elements
    // are renamed at both their opening and closing tags to keep the XML well formed, so the start
    // fails on the missing element and not on parsing. replaced() throws when its text is absent,
    // so a change in the shipped template cannot quietly turn a case into a test of a good one.
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    } cases[] = {
        {"not XML", "<root><device>", "Could not open/parse Template file"},
        {"no root", app::replaced(app::replaced(good, "<root ", "<other "), "</root>", "</other>"),
         "root not found in the template!"},
        {"no device", app::replaced(app::replaced(good, "<device>", "<thing>"), "</device>", "</thing>"),
         "device not found in the template!"},
        {"no deviceType", app::replaced(good, "<deviceType>urn:schemas-norvane-com:device:VorlaPhone:1</deviceType>", ""),
         "DeviceType not found in the template!"},
        {"empty deviceType", app::replaced(good, "urn:schemas-norvane-com:device:VorlaPhone:1", ""),
         "DeviceType not found in the template!"},
        {"serviceList without service", app::replaced(app::replaced(good, "<service>", "<other>"), "</service>", "</other>"),
         "service not found in the template!"},
        {"service without serviceType",
         app::replaced(good, "<serviceType>urn:schemas-norvane-com:service:VorlaWebService:1</serviceType>", ""),
         "serviceType not found in the template!"},
        {"no URLBase", app::replaced(good, "<URLBase>http://0.0.0.0:6789/</URLBase>", ""), "Cannot find child element!!"},
        {"no presentationURL", app::replaced(good, "<presentationURL>http://0.0.0.0:6789/</presentationURL>", ""),
         "Cannot find child element!!"},
        {"no friendlyName", app::replaced(good, "<friendlyName>Vorla phone</friendlyName>", ""),
         "Cannot find child element!!"},
        {"no UDN", app::replaced(good, "<UDN>uuid:00000000-0000-0000-0000-000000000000</UDN>", ""),
         "Cannot find child element!!"},
        {"no manufacturer", app::replaced(good, "<manufacturer>Norvane</manufacturer>", ""), "Cannot find child element!!"},
        {"no modelName", app::replaced(good, "<modelName>Vorla</modelName>", ""), "Cannot find child element!!"},
        {"no modelNumber", app::replaced(good, "<modelNumber>1</modelNumber>", ""), "Cannot find child element!!"},
        {"no modelDescription", app::replaced(good, "<modelDescription>Vorla phone manager</modelDescription>", ""),
         "Cannot find child element!!"},
    };
    for (const Case& c : cases) {
        // An existing document would be used in place of the template, so one left by an earlier
        // case has to go or the broken template might not be read.
        unlink(document().c_str());
        installTemplate(c.text);
        // thrown() gives "" when start raises nothing, and then both searches below fail, so a
        // start that wrongly succeeds is caught too.
        const std::string error = app::thrown([] { app::start(); });
        EXPECT_NE(std::string::npos, error.find(c.error)) << c.what << ": " << error;
        EXPECT_NE(std::string::npos, error.find("RuntimeException")) << c.what << ": " << error;
        EXPECT_EQ(IDLE, app::state()) << c.what;
    }
    // Nothing was left locked or counted busy by the failures.
    unlink(document().c_str());
    installTemplate(good);
    // The same object that has just failed once per case must now start normally with the good
    // template.
    EXPECT_TRUE(app::start());
    EXPECT_EQ(RUNNING, app::state());
    ASSERT_TRUE(app::stop());
}

// [discovery] no document and no template anywhere
TEST_F(Discovery, NoTemplateAnywhere) {
    // Neither folder holds a template and there is no document, so the start has nothing to build
    // from. The log must name the file as well as the reason.
    LogCapture log;
    const std::string error = app::thrown([] { app::start(); });
    EXPECT_NE(std::string::npos, error.find("Could not open/parse Template file")) << error;
    EXPECT_TRUE(log.contains("Could not open/parse Template file: description.xml")) << log.dump();
    EXPECT_EQ(IDLE, app::state());
}

// [discovery] which template is used: the working folder's wins over the data folder's; the variable over both
TEST_F(Discovery, TemplateCandidates) {
    // Each copy carries its own marker in deviceType, which discovery leaves as the template has
    // it. "VorlaPhone" replaced by "FromDataFolder" gives
    // urn:schemas-norvane-com:device:FromDataFolder:1, so the document tells which copy was read.
    const std::string good = app::shippedTemplate();
    installTemplate(app::replaced(good, "VorlaPhone", "FromDataFolder"));
    dir.writeFile("cwd/vorla_upnp_template.xml", app::replaced(good, "VorlaPhone", "FromWorkingFolder"));
    ASSERT_TRUE(app::start());
    EXPECT_EQ("urn:schemas-norvane-com:device:FromWorkingFolder:1", app::Document(document()).device("deviceType"));
    ASSERT_TRUE(app::stop());

    // Without this the first document would be kept and no template read. Both earlier templates
    // stay in place, so "Chosen" has to win over the two of them.
    unlink(document().c_str());
    const std::string chosen = dir.writeFile("elsewhere.xml", app::replaced(good, "VorlaPhone", "Chosen"));
    ASSERT_EQ(0, setenv("QUORIENT_UPNP_DDF", chosen.c_str(), 1));
    // The result is kept and checked only after unsetenv: a failing ASSERT returns at once and
    // would leave the variable set for later tests.
    const bool started = app::start();
    unsetenv("QUORIENT_UPNP_DDF");
    ASSERT_TRUE(started);
    EXPECT_EQ("urn:schemas-norvane-com:device:Chosen:1", app::Document(document()).device("deviceType"));
    ASSERT_TRUE(app::stop());
}

// [discovery] a template without a service list gives no service type
TEST_F(Discovery, TemplateWithoutServiceList) {
    const std::string good = app::shippedTemplate();
    const size_t from = good.find("<serviceList>");
    // The end includes the closing tag's own 14 characters, so the whole element is cut and the
    // XML stays well formed. A missing list is accepted, whereas a list without a service fails
    // the start in BrokenTemplatesFailTheStart.
    const size_t to = good.find("</serviceList>") + std::string("</serviceList>").size();
    installTemplate(good.substr(0, from) + good.substr(to));
    ASSERT_TRUE(app::start());
    SharedPtr<SSDPServer> server = discovery()->server();
    EXPECT_EQ("", server->serviceType());
    // UPnP announces a root device with three messages: as root device, by its UDN and by its
    // device type. A service type would add a fourth.
    EXPECT_EQ(3u, server->announcementPackets(SSDPServer::ALIVE, discovery()->location()).size());
    ASSERT_TRUE(app::stop());
}

// [discovery] with the phone offline nothing is announced and nothing raises
TEST_F(Discovery, OfflinePhoneDoesNotStart) {
    installTemplate(app::shippedTemplate());
    app::noServerNetwork();
    LogCapture log;
    // Called without thrown(), so an exception would fail the test: being offline is an ordinary
    // false, unlike a broken template.
    EXPECT_FALSE(app::start());
    EXPECT_EQ(IDLE, app::state());
    EXPECT_FALSE(Filesystem::fileExists(document())) << "no document without an address";
    EXPECT_TRUE(log.contains("No server network")) << log.dump();
}

// [discovery] destroying a running discovery is refused with the error; stopped, it goes
TEST_F(Discovery, DestroyWhileRunningIsRefused) {
    installTemplate(app::shippedTemplate());
    ASSERT_TRUE(app::start());
    const std::string error = app::thrown([] { app::destroy(); });
    EXPECT_NE(std::string::npos, error.find("Discovery was not stopped before destroying")) << error;
    // getState would make a new, idle object if the old one had been dropped, so RUNNING shows
    // that the refusal came before any destruction.
    EXPECT_EQ(RUNNING, app::state()) << "the running object is kept";
    ASSERT_TRUE(app::stop());
    EXPECT_EQ("", app::thrown([] { app::destroy(); }));
    EXPECT_EQ(IDLE, app::state());
}

// [discovery] a null text is refused by the setters
TEST_F(Discovery, NullTextIsRefused) {
    // The names are listed by hand, so a setter added to the natives is covered only once it is
    // added here. Discovery is not started: the null is refused before the discovery object is
    // even fetched.
    for (const char* setter : {"setManufacturer", "setModelName", "setModelNumber", "setApplicationName",
                               "setDeviceDescription", "setUserFriendlyName"}) {
        const std::string error = app::thrown([setter] { app::setNull(setter); });
        EXPECT_NE(std::string::npos, error.find("IllegalArgumentException")) << setter << ": " << error;
    }
}

// [discovery] an M-SEARCH sender on no network of the phone is rejected, with its UDP port in the reason
TEST_F(Discovery, SenderOnNoNetworkIsRejected) {
    // The request runs on the security manager's thread, so that has to be running before anything
    // is queued. Discovery itself is never started.
    app::startSecurityManager();
    LogCapture log;
    sockaddr_in sender;
    memset(&sender, 0, sizeof sender);
    sender.sin_family = AF_INET;
    // Port and address go in network byte order, as a socket would deliver them; 0x7f000001 is
    // 127.0.0.1. The record's port is later compared with plain 1900, which checks the conversion
    // back.
    sender.sin_port = htons(1900);
    sender.sin_addr.s_addr = htonl(0x7f000001);
    IPAddress nowhere(203, 0, 113, 9);  // an address the phone does not have
    // The server is a null pointer, so the rejection has to work without one.
    SharedPtr<DiscoveryAuthentication> request(
        new DiscoveryAuthentication(sender, nowhere, "SSDP:ALL", SharedPtr<SSDPServer>()));
    // The queue takes this base type. The request pointer is kept beside it so that the connection
    // record can be read after the run.
    SharedPtr<ActiveObject::V2Runnable> command(request);
    ASSERT_TRUE(SecurityManagerQueue::instance()->queue(command, false, false));
    // The request runs on another thread, so the test has to wait for its log line before it looks
    // at the outcome.
    EXPECT_TRUE(log.waitFor("Rejected SSDP request 127.0.0.1", 5)) << log.dump();
    EXPECT_TRUE(log.contains("REJECTED: no network 127.0.0.1:1900")) << log.dump();
    SharedPtr<Connection> record = request->connection();
    EXPECT_EQ(record.get(), request->connection().get()) << "one record per request";
    // No network matched the address, so the record has none, while the sender's port is still
    // filled in for the log.
    EXPECT_TRUE(record->network.isNull());
    EXPECT_EQ(1900, record->port);
    EXPECT_FALSE(record->is(Connection::ssl));
    EXPECT_EQ(0, vorla::testing::callStaticInt(app::CONTROL, "questionCalls", "()I")) << "the user is never asked";
}

}  // namespace
