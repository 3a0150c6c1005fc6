// Deliverable: svcbase. Client paths: resolution, storage roots and the data folder, on real links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ClientPath.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/Testing.h"

using CommonPlugin::PathUse;
using CommonPlugin::PathVerdict;

namespace {

struct PathCase {
    std::string path;
    PathUse use;
    PathVerdict verdict;
    std::string resolved;  // for resolvable paths
};

void expectVerdicts(const std::vector<PathCase>& cases) {
    for (const PathCase& c : cases) {
        std::string resolved = "unset";
        EXPECT_EQ(c.verdict, CommonPlugin::checkClientPath(c.path, c.use, &resolved)) << c.path << " " << int(c.use);
        if (c.verdict != PathVerdict::UNRESOLVABLE) {
            EXPECT_EQ(c.resolved, resolved) << c.path << " " << int(c.use);
        }
    }
}

using vorla::testing::shownBytes;

class ClientPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        sd = dir.mkdir("sd");
        dir.writeFile("sd/file.txt", "f");
        dir.mkdir("sd/music");
        data = dir.mkdir("sd/data");
        dir.writeFile("sd/data/security.xml", "<keep/>");
        dir.writeFile("outside/target.txt", "t");
        link("self", "sd/self");
        link("b", "sd/a");
        link("a", "sd/b");
        link(dir.file("sd/nothing"), "sd/dangling");
        link(dir.file("outside/x"), "sd/danglingOut");
        link("../outside", "sd/out");
        link("../../outside/target.txt", "sd/data/out");
        link("data", "sd/in");
        link("../sd/music", "outside/intoSd");
        link("sd", "cardlink");
        // l0 -> l1 -> ... -> l40 -> music: l1 needs 40 links, l0 needs 41.
        link("music", "sd/l40");
        for (int i = 39; i >= 0; --i) link("l" + std::to_string(i + 1), "sd/l" + std::to_string(i));
        config.set("STORAGE_ROOTS", " " + dir.file("cardlink") + " , " + dir.file("card2"));
        config.set("APP_DATA_FOLDER", data);
    }

    void link(const std::string& target, const std::string& rel) {
        ASSERT_EQ(0, symlink(target.c_str(), dir.file(rel).c_str())) << rel;
    }

    vorla::testing::TempDir dir;
    vorla::testing::ScopedConfig config;
    std::string sd, data;
};

TEST_F(ClientPathTest, ResolutionAndVerdicts) {
    const PathUse T = PathUse::TARGET, E = PathUse::ENTRY;
    const std::string d = dir.path();
    const std::vector<PathCase> cases = {
        {d + "/sd/file.txt", T, PathVerdict::ALLOWED, d + "/sd/file.txt"},
        {d + "//sd/./music/../file.txt", T, PathVerdict::ALLOWED, d + "/sd/file.txt"},
        {d + "/sd", T, PathVerdict::ALLOWED, d + "/sd"},
        {d + "/sdx", T, PathVerdict::OUTSIDE_STORAGE, d + "/sdx"},
        {d + "/sd/nothing/new.txt", T, PathVerdict::ALLOWED, d + "/sd/nothing/new.txt"},
        // ".." past the root stays at the root.
        {d + "/sd/../../../../../../../../../../etc/passwd", T, PathVerdict::OUTSIDE_STORAGE, "/etc/passwd"},
        {"/../../etc", T, PathVerdict::OUTSIDE_STORAGE, "/etc"},
        {"", T, PathVerdict::OUTSIDE_STORAGE, "/"},
        // A file walked through as a folder.
        {d + "/sd/file.txt/x", T, PathVerdict::UNRESOLVABLE, ""},
        {d + "/sd/file.txt/..", T, PathVerdict::UNRESOLVABLE, ""},
        {d + "/sd/file.txt/", E, PathVerdict::UNRESOLVABLE, ""},
        // Loops and the link limit.
        {d + "/sd/self", T, PathVerdict::UNRESOLVABLE, ""},
        {d + "/sd/a/x", T, PathVerdict::UNRESOLVABLE, ""},
        {d + "/sd/self", E, PathVerdict::ALLOWED, d + "/sd/self"},
        {d + "/sd/self/", E, PathVerdict::UNRESOLVABLE, ""},
        {d + "/sd/l1", T, PathVerdict::ALLOWED, d + "/sd/music"},
        {d + "/sd/l0", T, PathVerdict::UNRESOLVABLE, ""},
        {d + "/sd/l0", E, PathVerdict::ALLOWED, d + "/sd/l0"},
        // Dangling links: where a write would land.
        {d + "/sd/dangling", T, PathVerdict::ALLOWED, d + "/sd/nothing"},
        {d + "/sd/danglingOut", T, PathVerdict::OUTSIDE_STORAGE, d + "/outside/x"},
        {d + "/sd/danglingOut", E, PathVerdict::ALLOWED, d + "/sd/danglingOut"},
        // Links out of the storage and into it.
        {d + "/sd/out/target.txt", T, PathVerdict::OUTSIDE_STORAGE, d + "/outside/target.txt"},
        {d + "/sd/out", E, PathVerdict::ALLOWED, d + "/sd/out"},
        {d + "/outside/intoSd/x", T, PathVerdict::ALLOWED, d + "/sd/music/x"},
        {d + "/outside/intoSd", E, PathVerdict::OUTSIDE_STORAGE, d + "/outside/intoSd"},
        // The data folder: a link inside it pointing out, and one outside pointing in.
        {d + "/sd/data/out", E, PathVerdict::IN_APP_DATA, d + "/sd/data/out"},
        {d + "/sd/data/out", T, PathVerdict::OUTSIDE_STORAGE, d + "/outside/target.txt"},
        {d + "/sd/in/security.xml", T, PathVerdict::IN_APP_DATA, d + "/sd/data/security.xml"},
        {d + "/sd/in/security.xml", E, PathVerdict::IN_APP_DATA, d + "/sd/data/security.xml"},
        {d + "/sd/in", E, PathVerdict::ALLOWED, d + "/sd/in"},
        {d + "/sd/in", T, PathVerdict::IN_APP_DATA, d + "/sd/data"},
        {d + "/sd/music/../data/", E, PathVerdict::IN_APP_DATA, d + "/sd/data"},
        {d + "/sd/file.txt" + std::string(1, '\0') + "x", T, PathVerdict::UNRESOLVABLE, ""},
    };
    expectVerdicts(cases);
}

// A ".." that steps back over folders that do not exist yet lands on an existing path again: the
// links after it are followed, so a path that leaves the storage through one is refused whatever
// missing folders, "." and ".." lead to it; the same forms without the escape stay allowed.
TEST_F(ClientPathTest, DotDotOverMissingFoldersFollowsTheLinksAfterIt) {
    dir.mkdir("sd/made");
    link("../../outside", "sd/made/esc");  // a link put into a folder that a client made
    link("out", "sd/outout");              // a link to the link out
    link("nope/../out", "sd/tricky");      // the form inside a link's own target
    const PathUse T = PathUse::TARGET, E = PathUse::ENTRY;
    const std::string s = dir.path() + "/sd", o = dir.path() + "/outside/target.txt";
    const PathVerdict OUT = PathVerdict::OUTSIDE_STORAGE, OK = PathVerdict::ALLOWED;
    const std::vector<PathCase> cases = {
        {s + "/nope/../out/target.txt", T, OUT, o},
        {s + "/a1/b1/../../out/target.txt", T, OUT, o},
        {s + "/n1/n2/n3/../../../out/target.txt", T, OUT, o},
        {s + "/nope/./../out/target.txt", T, OUT, o},
        {s + "/nope/x/.././../out/target.txt", T, OUT, o},
        {s + "/nope/../music/../out/target.txt", T, OUT, o},
        {s + "/nope/../nope2/../out/target.txt", T, OUT, o},
        {s + "/nope/../outout/target.txt", T, OUT, o},
        {s + "/nope/../tricky/target.txt", T, OUT, o},
        {s + "/tricky/target.txt", T, OUT, o},
        {s + "/made/x/../esc/target.txt", T, OUT, o},
        {s + "/made/x/y/../../esc/target.txt", T, OUT, o},
        {s + "/nope/../../outside/target.txt", T, OUT, o},
        {s + "/out/nope/../target.txt", T, OUT, o},
        {s + "/dangling/../out/target.txt", T, OUT, o},
        {s + "/nope/../danglingOut", T, OUT, dir.path() + "/outside/x"},
        {s + "/nope/../out/", E, OUT, dir.path() + "/outside"},
        {s + "/nope/../in/security.xml", T, PathVerdict::IN_APP_DATA, data + "/security.xml"},
        // A ".." after a file stays refused, also after a missing folder and its "..".
        {s + "/nope/../file.txt/../out/target.txt", T, PathVerdict::UNRESOLVABLE, ""},
        {s + "/nope/../file.txt/..", E, PathVerdict::UNRESOLVABLE, ""},
        // The twins without the escape.
        {s + "/nope/../music/song.mp3", T, OK, s + "/music/song.mp3"},
        {s + "/a1/b1/../../music/./new/x/../song.mp3", T, OK, s + "/music/new/song.mp3"},
        {s + "/n1/n2/../made/song.mp3", T, OK, s + "/n1/made/song.mp3"},
        {s + "/made/x/../new", T, OK, s + "/made/new"},
        {s + "/nope/../out", E, OK, s + "/out"},
        {s + "/made/x/../esc", E, OK, s + "/made/esc"},
        {s + "/nope/../../outside/intoSd/x", T, OK, s + "/music/x"},
    };
    expectVerdicts(cases);
}

TEST_F(ClientPathTest, RootsAreResolvedAndReadOnEveryCall) {
    // A root that does not exist yet is kept as written.
    EXPECT_EQ((std::vector<std::string>{sd, dir.file("card2")}), CommonPlugin::storageRoots());
    config.set("STORAGE_ROOTS", dir.file("outside") + ",relative,," + dir.file("sd/self"));
    EXPECT_EQ((std::vector<std::string>{dir.file("outside")}), CommonPlugin::storageRoots());
    EXPECT_EQ(PathVerdict::OUTSIDE_STORAGE, CommonPlugin::checkClientPath(dir.file("sd/file.txt"), PathUse::TARGET));
    EXPECT_EQ(PathVerdict::ALLOWED, CommonPlugin::checkClientPath(dir.file("outside/target.txt"), PathUse::TARGET));
    config.set("STORAGE_ROOTS", "");
    EXPECT_TRUE(CommonPlugin::storageRoots().empty());
    EXPECT_EQ(PathVerdict::OUTSIDE_STORAGE, CommonPlugin::checkClientPath(dir.file("outside/target.txt"), PathUse::TARGET));
}

TEST_F(ClientPathTest, RefusalsAre403WithTheirReason) {
    struct Case {
        std::string path;
        const char* body;
    };
    const Case cases[] = {
        {dir.file("sd/self"), "The path cannot be resolved"},
        {"/etc/passwd", "The path is outside the phone's storage"},
        {dir.file("sd/in/security.xml"), "The application's data folder cannot be changed"},
    };
    for (const Case& c : cases) {
        vorla::testing::FakeResponse response;
        std::string resolved = "unset";
        EXPECT_FALSE(CommonPlugin::allowClientPath(response, c.path, PathUse::TARGET, &resolved)) << c.path;
        EXPECT_EQ(403, response.status()) << c.path;
        EXPECT_EQ(c.body, response.body()) << c.path;
    }
    vorla::testing::FakeResponse untouched;
    std::string resolved;
    EXPECT_TRUE(CommonPlugin::allowClientPath(untouched, dir.file("cardlink/music/../file.txt"), PathUse::TARGET, &resolved));
    EXPECT_EQ(sd + "/file.txt", resolved);
    EXPECT_EQ(0, untouched.status());
}

// UTF-8 as lighttpd can pass it on and a browser can name it: only well-formed sequences of
// code points up to U+10FFFF that are no surrogates.
TEST(Utf8Names, OnlyWellFormedUtf8IsValid) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain name.txt", true},
        {"tab\tand\x01control", true},
        {"\xC3\xA9t\xC3\xA9", true},             // U+00E9
        {"\xE2\x82\xAC", true},                    // U+20AC
        {"\xEF\xBF\xBF", true},                    // U+FFFF
        {"\xF0\x9F\x8E\xB5", true},               // U+1F3B5
        {"\xF4\x8F\xBF\xBF", true},               // U+10FFFF
        {"\xFA\xFB.txt", false},                    // no lead bytes at all
        {"\x80", false},                             // a continuation alone
        {"\xC3", false},                             // cut short at the end
        {"\xC3.txt", false},                         // cut short before another byte
        {"\xE2\x82", false},
        {"\xC0\xAF", false},                        // overlong "/"
        {"\xC1\xBF", false},
        {"\xE0\x80\xAF", false},
        {"\xF0\x80\x80\xAF", false},
        {"\xED\xA0\x80", false},                    // U+D800
        {"\xED\xB3\xBA", false},                    // U+DCFA, the escape of a byte
        {"\xF4\x90\x80\x80", false},               // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.valid, CommonPlugin::isValidUtf8(c.text)) << shownBytes(c.text);
}

// A name that is not UTF-8 is named by its bytes written as U+DC00 plus each byte; made names are
// looked at from the last component up to the first that exists.
TEST_F(ClientPathTest, BytesThatAreNotUtf8AreNamedByEscapesAndNeverMade) {
    dir.writeFile("sd/\xFA\xFB.txt", "odd");
    dir.mkdir("sd/\xFA");
    dir.writeFile("sd/\xED\xB3\xBA", "a name holding an escape's bytes");
    const std::string fa = "\xED\xB3\xBA", fb = "\xED\xB3\xBB", ed = "\xED\xB3\xAD", b3 = "\xED\xB2\xB3", ba = "\xED\xB2\xBA";
    const PathUse T = PathUse::TARGET, E = PathUse::ENTRY;
    expectVerdicts({
        {dir.file("cardlink/" + fa + fb + ".txt"), E, PathVerdict::ALLOWED, sd + "/\xFA\xFB.txt"},
        {dir.file("cardlink/" + fa + "/" + fb + ".txt"), T, PathVerdict::ALLOWED, sd + "/\xFA/\xFB.txt"},
        // Each of the three bytes of an escape, escaped in turn, names the file that holds them.
        {dir.file("cardlink/" + ed + b3 + ba), T, PathVerdict::ALLOWED, sd + "/\xED\xB3\xBA"},
        // Raw bytes are taken as they are; an escape of a byte below 0x80 or a cut one is no escape.
        {dir.file("cardlink/\xFA\xFB.txt"), T, PathVerdict::ALLOWED, sd + "/\xFA\xFB.txt"},
        {dir.file("cardlink/\xED\xB1\xBF"), T, PathVerdict::ALLOWED, sd + "/\xED\xB1\xBF"},
        {dir.file("cardlink/x\xED\xB3"), T, PathVerdict::ALLOWED, sd + "/x\xED\xB3"},
        {dir.file("cardlink/" + fa + "/../file.txt"), T, PathVerdict::ALLOWED, sd + "/file.txt"},
    });
    const struct {
        std::string resolved;
        bool valid;
    } made[] = {
        {sd + "/\xFA\xFB.txt", true},          // exists: nothing is made
        {sd + "/\xFA/new.txt", true},           // in a folder that exists
        {sd + "/new/\xC3\xA9.txt", true},
        {sd + "/\xFA\xFC.txt", false},
        {sd + "/\xFC/new.txt", false},          // a folder to make
        {sd + "/new/\xFC/deeper/new.txt", false},
        {sd + "/music/" + fa, false},          // an escape's bytes are no UTF-8 either
    };
    for (const auto& c : made) EXPECT_EQ(c.valid, CommonPlugin::newNamesAreUtf8(c.resolved)) << shownBytes(c.resolved);
    vorla::testing::FakeResponse response;
    CommonPlugin::refuseNonUtf8Name(response, sd + "/\xFC");
    EXPECT_EQ(400, response.status());
    EXPECT_EQ("The name is not valid UTF-8", response.body());
}

}  // namespace
