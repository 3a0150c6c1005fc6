// The configuration file, typed reads with defaults, runtime-only changes, the environment readers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Container.h"
#include "vorla/testing/HostileLocale.h"
#include "vorla/testing/Testing.h"

using Container::RuntimeConfig;

namespace {

// Reads a configuration file into a fresh table (the process-wide one is read once).
class ConfigFile {
public:
    // Points VORLA_RUNTIME_CONFIG at a temporary file just long enough to build the table, then
    // puts the environment back. One test can therefore hold several ConfigFile objects, each with
    // its own table, and leaves the variable as it found it.
    explicit ConfigFile(const std::string& text) {
        _path = _dir.writeFile("runtime.conf", text);
        const char* old = getenv("VORLA_RUNTIME_CONFIG");
        _had = old != nullptr;
        // Copied before the setenv below, because the pointer from getenv may stop being valid
        // once the variable is changed.
        if (_had) _old = old;
        setenv("VORLA_RUNTIME_CONFIG", _path.c_str(), 1);
        // The table takes its file name from the variable while it is being constructed, so this
        // has to stay between setting the variable and restoring it.
        config.reset(new RuntimeConfig());
        // Being unset and being empty are kept apart: a variable that did not exist is removed
        // again, not left behind as an empty string.
        if (_had)
            setenv("VORLA_RUNTIME_CONFIG", _old.c_str(), 1);
        else
            unsetenv("VORLA_RUNTIME_CONFIG");
    }
    Container::SharedPtr<RuntimeConfig> config;

private:
    vorla::testing::TempDir _dir;
    std::string _path;
    bool _had;
    std::string _old;
};

// A line is split at its first equals sign, so EQUALS=a=b=c gives the value a=b=c. Blanks around
// key and value are dropped, and so is the carriage return of a DOS line. A hash starts a comment
// only as the first non-blank character, which is why the URL keeps its #frag. The last of two
// equal keys wins, and the final line needs no newline.
TEST(RuntimeConfigTest, ParsesKeyValueLines) {
    ConfigFile f(
        "# a comment\n"
        "\n"
        "PLAIN=value\n"
        "  SPACED   =   padded value  \n"
        "EMPTY=\n"
        "EQUALS=a=b=c\n"
        "URL=http://x/?q=1#frag\n"
        "\t# indented comment=ignored\n"
        "CRLF=dos\r\n"
        "=no key\n"
        "no equals sign\n"
        "DUP=first\n"
        "DUP=second\n"
        "LAST=no newline");
    RuntimeConfig& c = *f.config;
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {{"PLAIN", "value"},   {"SPACED", "padded value"}, {"EMPTY", ""},       {"EQUALS", "a=b=c"},
                 {"URL", "http://x/?q=1#frag"}, {"CRLF", "dos"},       {"DUP", "second"}, {"LAST", "no newline"}};
    for (const auto& k : cases) {
        // Presence is checked apart from the value because EMPTY must exist and read as an empty
        // string, not fall back to the default.
        EXPECT_TRUE(c.has(k.key)) << k.key;
        EXPECT_EQ(k.value, c.readString(k.key, "default")) << k.key;
    }
    // Rejected lines must leave no key behind, neither the text before the equals sign in an
    // indented comment nor an empty key from a line that starts with the equals sign.
    EXPECT_FALSE(c.has("# indented comment"));
    EXPECT_FALSE(c.has("no equals sign"));
    EXPECT_FALSE(c.has(""));
    EXPECT_EQ("default", c.readString("MISSING", "default"));
}

// A value has to parse as a whole or the caller's default is returned: 12abc gives 5, not 12, and
// 99999999999 gives 5 because it does not fit an int. An empty number counts as bad too. Boolean
// words are accepted in either case.
TEST(RuntimeConfigTest, TypedReadsFallBackToTheDefaultOnBadValues) {
    ConfigFile f(
        "I=42\nNEG=-7\nIBAD=12abc\nIHUGE=99999999999\nIEMPTY=\n"
        "D=0.25\nDBAD=1.5x\n"
        "B1=true\nB2=YES\nB3=1\nB4=false\nB5=No\nB6=0\nBBAD=maybe\n");
    RuntimeConfig& c = *f.config;
    // Created after the table, so the count below is about the typed reads and not about parsing
    // the file.
    vorla::testing::LogCapture capture;
    EXPECT_EQ(42, c.readInt("I", 5));
    EXPECT_EQ(-7, c.readInt("NEG", 5));
    EXPECT_EQ(5, c.readInt("IBAD", 5));
    EXPECT_EQ(5, c.readInt("IHUGE", 5));
    EXPECT_EQ(5, c.readInt("IEMPTY", 5));
    EXPECT_EQ(5, c.readInt("MISSING", 5));
    EXPECT_DOUBLE_EQ(0.25, c.readDouble("D", 9.0));
    EXPECT_DOUBLE_EQ(9.0, c.readDouble("DBAD", 9.0));
    EXPECT_DOUBLE_EQ(9.0, c.readDouble("MISSING", 9.0));
    EXPECT_TRUE(c.readBool("B1", false));
    EXPECT_TRUE(c.readBool("B2", false));
    EXPECT_TRUE(c.readBool("B3", false));
    EXPECT_FALSE(c.readBool("B4", true));
    EXPECT_FALSE(c.readBool("B5", true));
    EXPECT_FALSE(c.readBool("B6", true));
    // Read with both defaults to show that the result follows the default and is not simply false
    // for an unknown word.
    EXPECT_TRUE(c.readBool("BBAD", true));
    EXPECT_FALSE(c.readBool("BBAD", false));
    EXPECT_TRUE(c.readBool("MISSING", true));
    // Every unparsable value is reported, and nothing else.
    auto warnings = capture.linesOf("RuntimeConfig");
    // The six are IBAD, IHUGE, IEMPTY and DBAD once each and BBAD twice, so a warning belongs to a
    // read and not to a key. Missing keys add none.
    EXPECT_EQ(6u, warnings.size()) << capture.dump();
    EXPECT_TRUE(capture.contains("IBAD")) << capture.dump();
    EXPECT_TRUE(capture.contains("BBAD")) << capture.dump();
}

// [settings] a fractional setting is read, and a refusal names its default, in the C form in a
// locale with a decimal comma too
class RuntimeConfigInLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(RuntimeConfigInLocale, FractionalSettingsReadWithAPoint) {
    // Has to precede the file and the reads, so that both parsing and number conversion run under
    // the foreign locale.
    VORLA_IN_HOSTILE_LOCALE(locale, GetParam());
    ConfigFile f("NOTIFICATION_EVENT_GRACE=0.25\nCOMMA=0,25\nBAD=1.5x\nBIG=1e3\n");
    RuntimeConfig& c = *f.config;
    vorla::testing::LogCapture capture;
    EXPECT_DOUBLE_EQ(0.25, c.readDouble("NOTIFICATION_EVENT_GRACE", 0.5));
    EXPECT_DOUBLE_EQ(1000, c.readDouble("BIG", 0.5));
    // Refused even where the comma is the locale's decimal sign; a settings file must mean the
    // same on every device.
    EXPECT_DOUBLE_EQ(0.5, c.readDouble("COMMA", 0.5));
    EXPECT_DOUBLE_EQ(0.5, c.readDouble("BAD", 0.5));
    // One warning each for COMMA and BAD. The exact texts below also pin the default being printed
    // as 0.5, with a point.
    EXPECT_EQ(2u, capture.linesOf("RuntimeConfig").size()) << capture.dump();
    EXPECT_TRUE(capture.contains("COMMA: \"0,25\" is not a number, using 0.5")) << capture.dump();
    EXPECT_TRUE(capture.contains("BAD: \"1.5x\" is not a number, using 0.5")) << capture.dump();
}

// The parameterized tests above run only through this instantiation, which supplies the locale
// names that GetParam returns.
VORLA_IN_EACH_HOSTILE_LOCALE(RuntimeConfigInLocale);

TEST(RuntimeConfigTest, SetAndUnsetChangeOnlyTheTableNotTheFile) {
    ConfigFile f("KEY=from file\n");
    RuntimeConfig& c = *f.config;
    c.set("KEY", "changed");
    c.set("NEW", "17");
    EXPECT_EQ("changed", c.readString("KEY", ""));
    EXPECT_EQ(17, c.readInt("NEW", 0));
    // Removing a key does not bring the file's value back: the key is gone and reads return the
    // caller's default.
    c.unset("KEY");
    EXPECT_FALSE(c.has("KEY"));
    EXPECT_EQ("gone", c.readString("KEY", "gone"));
    // A second table built from the same text starts with the file's value, so changes made to one
    // table do not reach another.
    ConfigFile again("KEY=from file\n");
    EXPECT_EQ("from file", again.config->readString("KEY", ""));
}

// A file that cannot be opened is no error for the constructor; the table works and each read
// gives its default.
TEST(RuntimeConfigTest, MissingFileGivesAnEmptyTable) {
    setenv("VORLA_RUNTIME_CONFIG", "/nonexistent/vorla/runtime.conf", 1);
    RuntimeConfig c;
    // Can be removed already here, since the constructor has finished with the variable.
    unsetenv("VORLA_RUNTIME_CONFIG");
    EXPECT_FALSE(c.has("ANY"));
    EXPECT_EQ(3, c.readInt("ANY", 3));
}

// ---------------------------------------------------------------- the process-wide table

int reportInstance() {
    // Runs in a child process and reports by printing; the parent test compares the output text,
    // so the formats here and the searches there must change together.
    Container::SharedPtr<RuntimeConfig> a = RuntimeConfig::instance();
    Container::SharedPtr<RuntimeConfig> b = RuntimeConfig::instance();
    printf("same=%d\n", a.get() == b.get() ? 1 : 0);
    printf("FROM_FILE=%s\n", a->readString("FROM_FILE", "<none>").c_str());
    printf("FROM_ENV=%s\n", a->readString("FROM_ENV", "<none>").c_str());
    // Changing the file afterwards changes nothing: it was read once.
    const char* path = getenv("VORLA_RUNTIME_CONFIG");
    // Opening for writing truncates the file, so the old FROM_FILE value now exists only in the
    // table.
    FILE* f = fopen(path, "w");
    if (!f) return 2;
    fputs("FROM_FILE=rewritten\n", f);
    fclose(f);
    // Set through one handle and read back through new calls to instance(), which shows that all
    // of them reach the same table. The expected line is: after=file value yes.
    a->set("SET_AT_RUNTIME", "yes");
    printf("after=%s %s\n", RuntimeConfig::instance()->readString("FROM_FILE", "<none>").c_str(),
           RuntimeConfig::instance()->readString("SET_AT_RUNTIME", "<none>").c_str());
    return 0;
}
// The name must equal the one passed to runChild below.
containertest::ChildJob instanceJob("config-instance", &reportInstance);

// Needs a process of its own: the shared table is read once, so a test process that had already
// used it would never look at this file.
TEST(RuntimeConfigInstanceTest, ReadOnceFromTheNamedFileAndNotFromTheEnvironment) {
    vorla::testing::TempDir dir;
    // The malformed text is deliberately on the second line, which the warning expected below
    // names as :2:.
    std::string conf = dir.writeFile("runtime.conf", "FROM_FILE=file value\nbroken line\n");
    auto r = containertest::runChild("config-instance", {"VORLA_RUNTIME_CONFIG=" + conf, "FROM_ENV=env value"});
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("same=1\n")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("FROM_FILE=file value\n")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("FROM_ENV=<none>\n")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("after=file value yes\n")) << r.output;
    // The malformed line is reported once the table exists.
    EXPECT_NE(std::string::npos, r.output.find("WARNING RuntimeConfig: " + conf + ":2: not a KEY=VALUE line"))
        << r.output;
}

// ---------------------------------------------------------------- environment

// The two settings the whole service shares: their defaults, and the roots as a trimmed list.
TEST(RuntimeConfigTest, DataFolderAndStorageRootsWithTheirDefaults) {
    // With an empty file both accessors return their built-in defaults.
    ConfigFile none("");
    EXPECT_EQ("/data/data/com.norvane.vorla.app.tuvolan/files", none.config->appDataFolder());
    EXPECT_EQ((std::vector<std::string>{"/sdcard", "/mnt", "/storage"}), none.config->storageRoots());
    // The list is split at commas, each piece is trimmed and empty pieces are dropped. The five
    // pieces here leave /a, /b c and /d; the blank inside /b c is kept.
    ConfigFile set("APP_DATA_FOLDER=/srv/app\nSTORAGE_ROOTS= /a ,, /b c,\t,/d\n");
    EXPECT_EQ("/srv/app", set.config->appDataFolder());
    EXPECT_EQ((std::vector<std::string>{"/a", "/b c", "/d"}), set.config->storageRoots());
    // A setting that is present but empty overrides the three default roots, which gives a way to
    // have no roots at all.
    ConfigFile empty("STORAGE_ROOTS=\n");
    EXPECT_TRUE(empty.config->storageRoots().empty());
    // Any other list the same way, its default read as a setting would be.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), empty.config->readList("OTHER_LIST", " a,,b "));
    EXPECT_TRUE(empty.config->readList("STORAGE_ROOTS", "a").empty()) << "an empty setting is an empty list";
}

// An empty variable counts as unset. A leading blank is accepted, so " 1" gives 1, while trailing
// text as in 35x or a number too large for an int gives the default 20.
TEST(GetenvTest, IntAndStringWithDefaults) {
    struct Case {
        const char* value;  // null: unset
        int expected;
    } cases[] = {{nullptr, 20}, {"", 20}, {"35", 35}, {"-4", -4}, {"35x", 20}, {" 1", 1}, {"99999999999", 20}};
    for (const auto& c : cases) {
        // setenv needs a real string, so the null case removes the variable instead, which also
        // clears what an earlier case left.
        if (c.value)
            setenv("VORLA_TEST_GETENV", c.value, 1);
        else
            unsetenv("VORLA_TEST_GETENV");
        EXPECT_EQ(c.expected, Container::getenv_int("VORLA_TEST_GETENV", 20)) << (c.value ? c.value : "(unset)");
    }
    setenv("VORLA_TEST_GETENV", "text", 1);
    EXPECT_EQ("text", Container::getenv_string("VORLA_TEST_GETENV", "d"));
    unsetenv("VORLA_TEST_GETENV");
    EXPECT_EQ("d", Container::getenv_string("VORLA_TEST_GETENV", "d"));
}

}  // namespace
