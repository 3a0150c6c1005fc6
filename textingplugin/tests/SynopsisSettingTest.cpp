// Deliverable: textingplugin. QUORIENT_MSGING_PLUGIN_SYNOPSIS (80 for this binary) sets the
// synopsis length that the capabilities report and the list replies cut to.
#include "TextingHarness.h"

using namespace textingtest;

namespace {

class SynopsisSettingTest : public TextingTest {};

TEST_F(SynopsisSettingTest, CapabilitiesReportIt) {
    EXPECT_NE(std::string::npos, get("/ws/messaging/capabilities").body().find("\"smsMaxSize\":459,\"synopsisMaxSize\":80,"));
}

TEST_F(SynopsisSettingTest, ListsCutAfterItsCharacters) {
    std::string e100;
    for (int i = 0; i < 100; ++i) e100 += "\xe2\x82\xac";
    const std::string id = put({"folderId", "1", "body", e100});
    put({"folderId", "1", "body", std::string(80, 'k')});
    const std::string body = get("/ws/messaging/messages").body();
    EXPECT_NE(std::string::npos, body.find("\"synopsis\":\"" + e100.substr(0, 240) + "\",\"moreFlag\":1}"));
    EXPECT_NE(std::string::npos, body.find("\"synopsis\":\"" + std::string(80, 'k') + "\",\"moreFlag\":0}"));
    // The single message is never cut.
    EXPECT_NE(std::string::npos, get("/ws/messaging/sms/messages/" + id).body().find("\"smsBody\":\"" + e100 + "\"}"));
}

}  // namespace
