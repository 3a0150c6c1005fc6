// Names that are not ASCII through tools/demo started with an emptied environment, as cron,
// services and containers start it (env -i), in each locale a user may have: the raw file write,
// the media store's hand-over, a rename and a listing keep every name as its UTF-8 bytes.
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DemoProcess.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

struct LocaleCase {
    const char* name;
    std::vector<std::string> locale;  // beside PATH and HOME
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class DemoNames : public ::testing::TestWithParam<LocaleCase> {};

// [demo] a name with accents written, handed to the media store, renamed and listed, whatever the locale
TEST_P(DemoNames, AreTheSameWhateverTheLocale) {
    const LocaleCase& c = GetParam();
    vt::TempDir dir("names");  // short: the container's socket path must fit
    lifecycle::DemoOptions o;
    o.bind = "127.0.0.1";
    o.port = vt::freeLoopbackPort();
    const char* home = getenv("HOME");
    o.environment = {"PATH=/usr/bin:/bin", std::string("HOME=") + (home ? home : "/")};
    o.environment.insert(o.environment.end(), c.locale.begin(), c.locale.end());
    lifecycle::Demo demo(dir, o);
    ASSERT_TRUE(demo.awaitServing(90)) << demo.output();

    const std::string pictures = dir.file("phone/storage/sdcard/Pictures");
    const std::string cafe = pictures + "/caf\xc3\xa9.jpg", summer = pictures + "/\xc3\xa9t\xc3\xa9.jpg";
    const auto url = [](const std::string& path) { return vt::percentEncoded(path, "-._/"); };
    const struct {
        const char* what;
        const char* method;
        std::string target;
        std::string body;
    } steps[] = {
        {"written", "PUT", "/ws/fcgiphp/julf" + url(cafe), "a picture"},
        {"handed to the media store", "PUT", "/ws/content/files" + url(cafe), ""},
        {"renamed", "PUT",
         "/ws/content/fileoperations?operation=rename-file&source=" + vt::percentEncoded(cafe) +
             "&destination=" + vt::percentEncoded(summer),
         ""},
    };
    for (const auto& step : steps) {
        const vt::HttpReply r = vt::httpRequest(o.port, step.method, step.target, step.body);
        EXPECT_EQ(200, r.status) << step.what << "\n" << r.head << r.body << "\n" << demo.output();
    }
    EXPECT_EQ((std::set<std::string>{"sunset.png", "\xc3\xa9t\xc3\xa9.jpg"}), vt::namesIn(pictures));
    EXPECT_EQ("a picture", dir.readFile("phone/storage/sdcard/Pictures/\xc3\xa9t\xc3\xa9.jpg"));
    const vt::HttpReply listing = vt::httpRequest(o.port, "GET", "/ws/content/files" + url(pictures));
    EXPECT_EQ(200, listing.status) << listing.head;
    EXPECT_NE(std::string::npos, listing.body.find("\"name\":\"\xc3\xa9t\xc3\xa9.jpg\"")) << listing.body;
}

INSTANTIATE_TEST_SUITE_P(Locales, DemoNames,
                         ::testing::Values(LocaleCase{"Unset", {}}, LocaleCase{"C", {"LC_ALL=C"}},
                                           LocaleCase{"Posix", {"LANG=POSIX"}},
                                           LocaleCase{"CUtf8", {"LANG=C.UTF-8"}}),
                         [](const ::testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.name); });

}  // namespace
