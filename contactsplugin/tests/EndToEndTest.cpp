// Deliverable: contactsplugin. A browser's requests through Debian's lighttpd, the container and
// the dispatcher to the contacts service and the Java address book, inside this process's JVM;
// curl plays the browser.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Container.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
    // Header names compared without regard to case.
    std::string header(const std::string& name) const {
        const std::string key = lower("\r\n" + name + ": ");
        const size_t at = lower(head).find(key);
        if (at == std::string::npos) return "";
        const size_t start = at + key.size();
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

class ContactsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        host.reset(new vt::PhoneHost(dir, config, "/ws/pim/=libcontactsplugin.so", 2));
        config.set("STORAGE_ROOTS", dir.mkdir("sd"));
        ASSERT_TRUE(host->start(false)) << host->failure();
        base = "http://127.0.0.1:" + std::to_string(host->port());
    }
    void TearDown() override { host.reset(); }

    // One request by curl; the last header block and the body, byte for byte.
    Answer curl(const std::string& method, const std::string& target, const std::vector<std::string>& extra = {}) {
        const std::string head = dir.file("head"), body = dir.file("body");
        std::vector<std::string> argv = {"curl", "-s", "-S", "--max-time", "20", "-X", method, "-D", head, "-o", body};
        if (method == "POST" || method == "PUT") argv.insert(argv.end(), {"--data", ""});
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(base + target);
        const vt::ProcessResult run = vt::runProcess(argv, {}, 30);
        Answer a;
        EXPECT_EQ(0, run.exitCode) << method << " " << target << ": " << run.output;
        if (run.exitCode != 0) return a;
        a.head = dir.readFile("head");
        const size_t last = a.head.rfind("HTTP/", a.head.size() > 4 ? a.head.size() - 4 : 0);
        a.head = a.head.substr(last == std::string::npos ? 0 : last);
        a.status = std::atoi(a.head.c_str() + a.head.find(' ') + 1);
        a.body = dir.readFile("body");
        return a;
    }

    vt::TempDir dir;
    vt::ScopedConfig config;
    std::unique_ptr<vt::PhoneHost> host;
    std::string base;
};

TEST_F(ContactsEndToEnd, ListAddEditReadExportPictureDelete) {
    const std::string picture("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 16);
    const std::string face = dir.writeFile("sd/face.png", picture);

    Answer a = curl("GET", "/ws/pim/contacts");
    ASSERT_EQ(200, a.status) << a.head;
    EXPECT_EQ("{\"items\":[],\"size\":0}", a.body);

    a = curl("POST", "/ws/pim/contacts?firstName=Zo%C3%AB&lastName=Lee&mobilePhoneNo=%2B44%207700&hasLogo=true&logoPath=" + face);
    ASSERT_EQ(201, a.status) << a.head << a.body;
    EXPECT_EQ(base + "/ws/pim/contacts/1", a.header("Location"));

    a = curl("PUT", "/ws/pim/contacts/1?firstName=Zo%C3%AB&lastName=Lee-Ames&note=tea%20%26%20cake&hasLogo=true&favourite=true");
    ASSERT_EQ(200, a.status) << a.head << a.body;

    a = curl("GET", "/ws/pim/contacts/1");
    ASSERT_EQ(200, a.status) << a.head;
    EXPECT_EQ(0u, a.body.find("{\"id\":1,\"title\":\"\",\"firstName\":\"Zo\xc3\xab\",\"lastName\":\"Lee-Ames\","));
    EXPECT_NE(std::string::npos, a.body.find("\"note\":\"tea & cake\",\"favourite\":1,\"accountType\":\"Phone\",\"accountName\":\"Phone\","));
    EXPECT_NE(std::string::npos, a.body.find("\"hasLogo\":1,"));
    const std::string tag = a.header("ETag");
    ASSERT_EQ(0u, tag.find("W\""));
    EXPECT_EQ(304, curl("GET", "/ws/pim/contacts", {"-H", "If-None-Match: " + tag}).status);

    a = curl("GET", "/ws/pim/contacts", {"-H", "Accept: text/csv"});
    ASSERT_EQ(200, a.status);
    EXPECT_EQ("attachment; filename=\"contacts.csv\"", a.header("Content-Disposition"));
    EXPECT_NE(std::string::npos, a.body.find("\r\n\"\",\"Zo\xc3\xab\",\"Lee-Ames\","));

    a = curl("GET", "/ws/pim/contacts/1", {"-H", "Accept: text/x-vcard"});
    ASSERT_EQ(200, a.status);
    EXPECT_EQ("attachment; filename=\"1.vcf\"", a.header("Content-Disposition"));
    EXPECT_NE(std::string::npos, a.body.find("\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Lee-Ames;Zo=C3=AB;;;;\n"));
    EXPECT_NE(std::string::npos, a.body.find("\nNOTE:tea & cake\n"));

    a = curl("GET", "/ws/pim/contacts/1/logo");
    ASSERT_EQ(200, a.status) << a.head;
    EXPECT_EQ("image/png", a.header("Content-Type"));
    EXPECT_EQ(picture, a.body);
    EXPECT_EQ(304, curl("GET", "/ws/pim/contacts/1/logo", {"-H", "If-None-Match: " + a.header("Etag")}).status);

    EXPECT_EQ(200, curl("GET", "/ws/pim/capabilities").status);
    EXPECT_EQ("{\"items\":[{\"name\":\"Phone\",\"type\":\"Phone\"}],\"size\":1}", curl("GET", "/ws/pim/accounts").body);

    EXPECT_EQ(200, curl("DELETE", "/ws/pim/contacts/1").status);
    a = curl("GET", "/ws/pim/contacts/1");
    EXPECT_EQ(404, a.status);
    EXPECT_EQ("Unable to retrieve contact. ID may be invalid", a.body);
    EXPECT_EQ(403, curl("POST", "/ws/pim/contacts?hasLogo=true&logoPath=/etc/passwd").status);
}

}  // namespace
