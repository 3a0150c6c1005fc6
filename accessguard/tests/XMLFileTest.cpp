// security.xml: where it is, what is written, what is read back, and files that are damaged.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "AccessGuardTesting.h"

using namespace Container;
using namespace agtest;

namespace {

// Checks the path from the in-memory stores to security.xml and back. Constructing a
// SecurityXMLFile loads the file into the static stores of Network and Connection, and save()
// writes those stores out. A missing file leaves filled stores as they are, so a test can fill
// them, construct, and then save. To prove that data came from the file, a test clears the stores
// before it constructs the next object. The stores outlive a test, which is why the fixture
// empties them before and after.
class XMLFile : public SecurityFileTest {
protected:
    void SetUp() override { clearStores(); }
    void TearDown() override { clearStores(); }

    // A saved network and connection pair, as the user's long answer leaves them.
    void fillStores() {
        SharedPtr<Network> home = network("Home Net", "wlan0", "00:1a:2b:3c:4d:5e");
        home->flags |= Network::wifi;
        SharedPtr<Connection> laptop = connection("192.168.1.20", home, "02:aa:bb:cc:dd:ee");
        laptop->name = "Ann's <laptop> & \"co\" \x01 \xff\xfe end";  // markup, a control byte, invalid UTF-8
        laptop->lastAccess = 1700000000;
        // Profile 4 makes the connection worth saving; the round trip expects it as white-listed,
        // not black-listed and with HTTP allowed.
        laptop->configureProfile(4);
        SharedPtr<Network> stored;
        Network::put(home, &stored);
        Connection::update(laptop);
    }

    // Lists every entry except "." and "..", hidden ones included, so a leftover temporary file
    // would be seen under any name. A folder that can't be opened gives an empty list. The order
    // is whatever readdir returns, which does not matter to callers expecting a single name.
    std::vector<std::string> folderEntries() {
        std::vector<std::string> names;
        DIR* d = opendir(dir.path().c_str());
        while (struct dirent* e = d ? readdir(d) : nullptr)
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        if (d) closedir(d);
        return names;
    }
};

TEST_F(XMLFile, RoundTripKeepsWhatTheFileHolds) {
    fillStores();
    // Clones, because the stores are cleared before the comparison and the expected values must
    // outlast that.
    const SharedPtr<Connection> before = (*Connection::_connections.begin())->clone();
    const SharedPtr<Network> beforeNet = (*Network::_networks.begin())->clone();
    {
        SecurityXMLFile file;
        EXPECT_EQ(path, file.filePath());
        file.save();
    }
    const std::string text = dir.readFile("security.xml");
    EXPECT_NE(std::string::npos, text.find("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>")) << text;
    const size_t conn = text.find("<CONNECTION>");
    // A connection holds a NETWORK element of its own, so the search for the separate network list
    // has to start behind the closing CONNECTION tag.
    const size_t net = text.find("<NETWORK>", text.find("</CONNECTION>"));
    ASSERT_NE(std::string::npos, conn);
    ASSERT_NE(std::string::npos, net) << "networks follow the connections";
    // Each piece is searched from where the one before was found, which checks order as well as
    // presence. The two MACADDRESS entries carry different values: the first belongs to the
    // device, the second to the network nested in the connection.
    const char* order[] = {"<REMOTEIPADDRESS>192.168.1.20", "<MACADDRESS>02:aa:bb:cc:dd:ee", "<WHITELISTED>1",
                           "<BLACKLISTED>0", "<HTTPALLOWED>1", "<EXPIRATIONTIME>", "<NAME>", "<LASTACCESSTIME>1700000000",
                           "<NETWORK>", "<SSID>Home Net", "<INTERFACEID>wlan0", "<MACADDRESS>00:1a:2b:3c:4d:5e"};
    size_t at = conn;
    for (const char* piece : order) {
        size_t next = text.find(piece, at);
        ASSERT_NE(std::string::npos, next) << piece << " in order in\n" << text;
        at = next;
    }

    // Without this the entries found below could be the ones saved, not the ones loaded.
    clearStores();
    SecurityXMLFile reloaded;
    ASSERT_EQ(1u, Connection::_connections.size());
    ASSERT_EQ(1u, Network::_networks.size());
    const Connection& c = **Connection::_connections.begin();
    EXPECT_TRUE(c.sameKey(*before));
    // Compared with the name as the store held it, so markup, control byte and invalid UTF-8 must
    // all survive the trip.
    EXPECT_EQ(before->name, c.name);
    EXPECT_EQ(before->expiration, c.expiration);
    EXPECT_EQ(before->lastAccess, c.lastAccess);
    // The expiresOnStop bit is expected to be clear after loading, whatever it was before; all the
    // other flags must match.
    EXPECT_EQ(before->flags & ~static_cast<uint32_t>(Connection::expiresOnStop), c.flags);
    const Network& n = **Network::_networks.begin();
    // Compares addresses, not contents: a connection with an equal but separate copy of the
    // network would fail.
    EXPECT_EQ(c.network.get(), &n) << "the connection refers to the stored network";
    EXPECT_EQ(beforeNet->expiration, n.expiration);
    EXPECT_TRUE(n.is(Network::wifi));
    EXPECT_TRUE(n.is(Network::httpAllowed));
    // The address of a network is not restored from the file.
    EXPECT_EQ(IPAddress::NULLADDRESS, n.ip);
}

TEST_F(XMLFile, WhatIsNotWorthSavingIsLeftOut) {
    SharedPtr<Network> temp = network("Temp");
    // White-listed and far from expiry, so the temporary flag is what keeps this network out.
    temp->flags |= Network::temporary | Network::whiteListed;
    temp->expiration = INT32_MAX;
    SharedPtr<Network> plain = network("Plain");  // neither list
    SharedPtr<Network> saved = network("Saved");
    saved->flags |= Network::blackListed;
    saved->expiration = INT32_MAX;
    for (auto& n : {temp, plain, saved}) Network::put(n, nullptr);
    // Both connections on Temp are of the kind that is not saved, one for its profile and one for
    // having neither profile nor name. So nothing written refers to Temp, and it stays out too.
    SharedPtr<Connection> session = connection("10.0.0.1", temp);
    session->configureProfile(1);  // expires on stop
    SharedPtr<Connection> nameless = connection("10.0.0.2", temp);
    SharedPtr<Connection> named = connection("10.0.0.3", plain);
    // A name alone is enough to have a connection saved, and it brings its network along.
    named->name = "only a name";
    for (auto& c : {session, nameless, named}) Connection::update(c);

    SecurityXMLFile file;
    file.save();
    const std::string text = dir.readFile("security.xml");
    EXPECT_EQ(std::string::npos, text.find("10.0.0.1"));
    EXPECT_EQ(std::string::npos, text.find("10.0.0.2"));
    EXPECT_NE(std::string::npos, text.find("10.0.0.3"));
    EXPECT_EQ(std::string::npos, text.find("<SSID>Temp")) << text;
    EXPECT_NE(std::string::npos, text.find("<SSID>Plain")) << "written because a written connection refers to it";
    EXPECT_NE(std::string::npos, text.find("<SSID>Saved"));
}

TEST_F(XMLFile, ANetworkThatLeftTheStoreIsStillWrittenForItsConnection) {
    SharedPtr<Network> n = network("Gone");
    Network::put(n, nullptr);
    SharedPtr<Connection> c = connection("10.0.0.4", n);
    c->configureProfile(4);
    Connection::update(c);
    n->expiration = 10;  // long past
    Network::cleanExpired(true);  // the network leaves the store, the connection keeps it
    // The case only counts if the store has really lost the network while the connection still
    // points to it.
    ASSERT_TRUE(Network::_networks.empty());
    {
        SecurityXMLFile file;
        file.save();
    }
    clearStores();
    LogCapture log;
    SecurityXMLFile reloaded;
    // A connection whose network can't be found is dropped on load, so a count of one shows that
    // the network was written as well.
    EXPECT_EQ(1u, Connection::_connections.size()) << log.dump();
    EXPECT_FALSE(log.contains("Unable to load file"));
}

TEST_F(XMLFile, DamagedFilesLoadAsEmptyAndAreKept) {
    // A complete, valid file. The truncated case is cut from it, and it is loaded at the end to
    // show that the fixture accepts sound input.
    const std::string good =
        "<?xml version=\"1.0\" ?><SECURITYMANAGER><NETWORK><SSID>N</SSID><INTERFACEID>wlan0</INTERFACEID>"
        "<MACADDRESS>00:00:00:00:00:01</MACADDRESS><HTTPALLOWED>1</HTTPALLOWED><WHITELISTED>1</WHITELISTED>"
        "<BLACKLISTED>0</BLACKLISTED><EXPIRATIONTIME>2000000000</EXPIRATIONTIME><LASTACCESSTIME>5</LASTACCESSTIME>"
        "<WIFI>1</WIFI></NETWORK></SECURITYMANAGER>";
    // The first four are damaged as documents; the others are well-formed XML with a missing or
    // unacceptable value, such as a 2 where 0 or 1 is wanted, or an SSID of 40 characters. One bad
    // network is enough to refuse the whole file.
    struct Case {
        const char* what;
        std::string contents;
    } cases[] = {
        {"empty", ""},
        {"not XML", "this is not xml at all"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"declaration only", "<?xml version=\"1.0\" ?>"},
        {"missing HTTPALLOWED", "<S><NETWORK><SSID>N</SSID><INTERFACEID>w</INTERFACEID><MACADDRESS>00:00:00:00:00:01"
                                "</MACADDRESS></NETWORK></S>"},
        {"bad bool", "<S><NETWORK><SSID>N</SSID><INTERFACEID>w</INTERFACEID><MACADDRESS>00:00:00:00:00:01</MACADDRESS>"
                     "<HTTPALLOWED>2</HTTPALLOWED><WHITELISTED>1</WHITELISTED><BLACKLISTED>0</BLACKLISTED>"
                     "<EXPIRATIONTIME>1</EXPIRATIONTIME><LASTACCESSTIME>1</LASTACCESSTIME><WIFI>0</WIFI></NETWORK></S>"},
        {"SSID too long", "<S><NETWORK><SSID>" + std::string(40, 's') + "</SSID></NETWORK></S>"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        clearStores();
        // The copy from the previous case is removed as well, or the check for
        // security.xml.corrupt could pass on an old one.
        dir.writeFile("security.xml", k.contents);
        ::unlink(dir.file("security.xml.corrupt").c_str());
        // Has to exist before the next line, since loading happens in the constructor.
        LogCapture log;
        SecurityXMLFile file;
        EXPECT_TRUE(Network::_networks.empty());
        EXPECT_TRUE(Connection::_connections.empty());
        EXPECT_TRUE(log.contains("Unable to load file " + path + " using empty data sets")) << log.dump();
        ASSERT_TRUE(dir.exists("security.xml.corrupt"));
        EXPECT_EQ(k.contents, dir.readFile("security.xml.corrupt")) << "what the user had is kept";
        EXPECT_EQ(k.contents, dir.readFile("security.xml")) << "nothing is written before the next save";
        // Saving the empty stores may replace security.xml, but must not touch the copy that was
        // set aside.
        file.save();
        EXPECT_EQ(k.contents, dir.readFile("security.xml.corrupt"));
    }
    // The good file loads, and a root of another name is read like the real one.
    clearStores();
    std::string renamed = good;
    // 17 and 18 are the lengths of the opening and closing tags with their brackets, so exactly
    // the tags are replaced.
    renamed.replace(renamed.find("<SECURITYMANAGER>"), 17, "<OTHERROOT>");
    renamed.replace(renamed.find("</SECURITYMANAGER>"), 18, "</OTHERROOT>");
    dir.writeFile("security.xml", renamed);
    SecurityXMLFile file;
    ASSERT_EQ(1u, Network::_networks.size());
    EXPECT_EQ(2000000000, (*Network::_networks.begin())->expiration);
}

TEST_F(XMLFile, AConnectionWithoutItsNetworkIsDroppedNotFatal) {
    // The first connection names a network with a MAC ending in 09 that is not in the list; the
    // second names one ending in 01 that is. That network stands after both connections, so
    // finding it can't depend on its having been read first. The second connection also has no
    // NAME element.
    dir.writeFile("security.xml",
                  "<SECURITYMANAGER>"
                  "<CONNECTION><REMOTEIPADDRESS>10.0.0.5</REMOTEIPADDRESS><MACADDRESS>00:00:00:00:00:05</MACADDRESS>"
                  "<WHITELISTED>1</WHITELISTED><BLACKLISTED>0</BLACKLISTED><HTTPALLOWED>1</HTTPALLOWED>"
                  "<EXPIRATIONTIME>2000000000</EXPIRATIONTIME><NAME></NAME><LASTACCESSTIME>0</LASTACCESSTIME>"
                  "<NETWORK><SSID>Missing</SSID><INTERFACEID>wlan0</INTERFACEID><MACADDRESS>00:00:00:00:00:09"
                  "</MACADDRESS></NETWORK></CONNECTION>"
                  "<CONNECTION><REMOTEIPADDRESS>10.0.0.6</REMOTEIPADDRESS><MACADDRESS>00:00:00:00:00:06</MACADDRESS>"
                  "<WHITELISTED>0</WHITELISTED><BLACKLISTED>1</BLACKLISTED><HTTPALLOWED>1</HTTPALLOWED>"
                  "<EXPIRATIONTIME>2000000000</EXPIRATIONTIME><LASTACCESSTIME>0</LASTACCESSTIME>"
                  "<NETWORK><SSID>N</SSID><INTERFACEID>wlan0</INTERFACEID><MACADDRESS>00:00:00:00:00:01"
                  "</MACADDRESS></NETWORK></CONNECTION>"
                  "<NETWORK><SSID>N</SSID><INTERFACEID>wlan0</INTERFACEID><MACADDRESS>00:00:00:00:00:01</MACADDRESS>"
                  "<HTTPALLOWED>1</HTTPALLOWED><WHITELISTED>0</WHITELISTED><BLACKLISTED>0</BLACKLISTED>"
                  "<EXPIRATIONTIME>0</EXPIRATIONTIME><LASTACCESSTIME>0</LASTACCESSTIME><WIFI>0</WIFI></NETWORK>"
                  "</SECURITYMANAGER>");
    LogCapture log;
    SecurityXMLFile file;
    // The message names the interface, MAC and SSID that were looked for.
    EXPECT_TRUE(log.contains("Can't find ID:wlan0 MAC:00:00:00:00:00:09 SSID:Missing")) << log.dump();
    ASSERT_EQ(1u, Connection::_connections.size()) << "the other connection loads";
    const Connection& c = **Connection::_connections.begin();
    EXPECT_EQ("10.0.0.6", c.ip.asString());
    EXPECT_EQ("", c.name) << "a missing NAME reads as empty";
    EXPECT_TRUE(c.is(Connection::blackListed));
    // A missing network costs one connection; it does not make the file count as damaged.
    EXPECT_FALSE(log.contains("Unable to load file"));
}

TEST_F(XMLFile, SaveIsAtomicAndAFailedSaveKeepsTheOldFile) {
    fillStores();
    SecurityXMLFile file;
    file.save();
    const std::string first = dir.readFile("security.xml");
    // Comparing the whole folder catches a temporary file without knowing its name.
    EXPECT_EQ(std::vector<std::string>{"security.xml"}, folderEntries()) << "no temporary file is left";

    // A write that fails half-way (the file size limit): the old file stays whole, no temporary
    // file is left.
    for (int i = 0; i < 200; ++i) {
        SharedPtr<Connection> c = connection("10.1." + std::to_string(i / 100) + "." + std::to_string(i % 100),
                                             *Network::_networks.begin());
        // 200 names of 64 bytes are 12800 bytes, so the output is sure to pass the 4096-byte limit
        // set below.
        c->name = std::string(64, 'n');
        Connection::update(c);
    }
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Only the soft limit is lowered, since an unprivileged process could not raise the hard one
    // again.
    small.rlim_cur = 4096;
    // By default this signal ends the process when the limit is passed. Ignored, it lets the write
    // fail with an error that save() can handle.
    sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    LogCapture log;
    file.save();
    // The limit and the signal handler apply to the whole process, so both are put back before
    // anything else is written.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_TRUE(log.contains("Unable to save XML file to " + path)) << log.dump();
    // The text from the first save, without any of the 200 new connections.
    EXPECT_EQ(first, dir.readFile("security.xml"));
    EXPECT_EQ(std::vector<std::string>{"security.xml"}, folderEntries());

    // A folder that is gone: logged, nothing in memory changes.
    config.set("SECURITY_MANAGER_FILE_PATH", dir.file("gone/security.xml"));
    SecurityXMLFile nowhere;
    // Started after the constructor, so the message has to come from save().
    LogCapture log2;
    nowhere.save();
    EXPECT_TRUE(log2.contains("Unable to save XML file to " + dir.file("gone/security.xml")));
    // The 200 added here and the one from fillStores; neither the failed saves nor loading from
    // the missing path dropped any.
    EXPECT_EQ(201u, Connection::_connections.size());
}

TEST_F(XMLFile, DeleteAndTheFileSearchOrder) {
    fillStores();
    {
        SecurityXMLFile file;
        file.save();
        EXPECT_TRUE(dir.exists("security.xml"));
        // Zero means the file was removed; a second call finds nothing and returns another value.
        EXPECT_EQ(0, file.deleteFile());
        EXPECT_FALSE(dir.exists("security.xml"));
        EXPECT_NE(0, file.deleteFile()) << "a missing file changes nothing";
        EXPECT_EQ(1u, Network::_networks.size()) << "deleting the file leaves the stores";
    }
    // Without the key: the working folder's file when it exists, else the data folder's.
    config.set("SECURITY_MANAGER_FILE_PATH", "");
    config.set("APP_DATA_FOLDER", dir.file("data"));
    char cwd[4096];
    // The working folder belongs to the process, so it is remembered here and restored at the end
    // for the tests that follow.
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    {
        SecurityXMLFile inData;
        // The file was deleted above, so the working folder has none. The data folder's path is
        // chosen although nothing here creates a file there.
        EXPECT_EQ(dir.file("data") + "/tmp/security.xml", inData.filePath());
    }
    // An empty root will do, because the file's existence decides the choice.
    dir.writeFile("security.xml", "<SECURITYMANAGER/>");
    {
        SecurityXMLFile local;
        // The path stays relative, so it depends on the working folder.
        EXPECT_EQ("security.xml", local.filePath());
    }
    ASSERT_EQ(0, chdir(cwd));
}

}  // namespace
