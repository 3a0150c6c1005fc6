// Loggers: thresholds, sinks, the line format, whole lines under concurrency, raiseError.
#include <gtest/gtest.h>

#include <ctype.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Container.h"
#include "vorla/testing/Testing.h"

using Container::Logger;

namespace {

// Checks loggers in two ways: sinks inside this process see severity, name and text, and child
// processes write real lines that the parent reads back. SinkRecorder gathers what one logger
// sends into a list of these records. The child jobs are registered by name and started with their
// own configuration, so levels and output can differ from this process. Levels and sinks are
// shared by the whole process, so the tests use logger names of their own and set the level they
// need first.
struct Seen {
    int severity;
    std::string logger;
    std::string text;
};

// Records what reaches the sinks, for one logger name.
class SinkRecorder {
public:
    // The sink holds this pointer, so the recorder must stay at its address until the destructor
    // removes the sink.
    explicit SinkRecorder(const std::string& only) : _only(only) {
        _id = Container::Logging::addSink([this](int s, const std::string& n, const std::string& t) {
            // Sinks receive the lines of all loggers, so those of other names are dropped before
            // the lock is taken.
            if (n != _only) return;
            // The sink may run on whichever thread is logging, so the list is guarded.
            std::lock_guard<std::mutex> l(_lock);
            _seen.push_back(Seen{s, n, t});
        });
    }
    // Removed before the members go, since a later line would otherwise write into a destroyed
    // list.
    ~SinkRecorder() { Container::Logging::removeSink(_id); }
    // Returns a copy, so the caller can walk it without the lock while other threads still log.
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> l(_lock);
        return _seen;
    }

private:
    std::string _only;
    int _id;
    std::mutex _lock;
    std::vector<Seen> _seen;
};

// Logs once at each severity in rising order. The number in each text is the severity's own value,
// so a line can be matched to its level.
void logAllSeverities(Logger* lg) {
    lg->trace("t %d", 0);
    lg->debug("d %d", 1);
    lg->info("i %d", 2);
    lg->warning("w %d", 3);
    lg->error("e %d", 4);
    lg->critical("c %d", 5);
}

TEST(LoggerTest, OneLoggerPerNameFromManyThreads) {
    // Each thread writes only its own slot, so the results need no lock.
    std::vector<Logger*> got(16, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&got, i] { got[i] = Logger::logger("logger-test/shared"); });
    for (auto& t : threads) t.join();
    for (Logger* lg : got) EXPECT_EQ(got[0], lg);
    EXPECT_EQ("logger-test/shared", got[0]->name);
    EXPECT_NE(got[0], Logger::logger("logger-test/other"));
}

TEST(LoggerTest, MessageIsWrittenWhenLevelIsAtMostItsSeverity) {
    Logger* lg = Logger::logger("logger-test/threshold");
    SinkRecorder rec("logger-test/threshold");
    // Goes one step past the highest severity, where nothing may be written any more.
    for (int level = Container::LOG_TRACE; level <= Container::LOG_CRITICAL + 1; ++level) {
        lg->level = level;
        // The recorder keeps the lines of earlier rounds, so this round's start is remembered.
        size_t before = rec.seen().size();
        logAllSeverities(lg);
        std::vector<Seen> seen = rec.seen();
        std::vector<int> severities;
        for (size_t i = before; i < seen.size(); ++i) severities.push_back(seen[i].severity);
        std::vector<int> expected;
        // With the level at 3, for example, 3, 4 and 5 are expected.
        for (int s = level; s <= Container::LOG_CRITICAL; ++s) expected.push_back(s);
        EXPECT_EQ(expected, severities) << "level " << level;
    }
    lg->level = Container::LOG_TRACE;
    lg->log(Container::LOG_WARNING, "via log %s", "x");
    ASSERT_FALSE(rec.seen().empty());
    EXPECT_EQ("via log x", rec.seen().back().text);
    EXPECT_EQ(Container::LOG_WARNING, rec.seen().back().severity);
}

TEST(LoggerTest, SinkSeesFormattedTextAndDataIsNeverAFormat) {
    Logger* lg = Logger::logger("logger-test/format");
    lg->level = Container::LOG_TRACE;
    SinkRecorder rec("logger-test/format");
    // The percent signs are in an argument and must come out as they went in. Read as a format,
    // they would fetch arguments that were never passed.
    lg->info("%s", "100% %s %n %x");
    lg->error("count=%d name=%s", 42, "nm");
    // Long enough to show that a message is not cut to a small fixed buffer.
    std::string longText(5000, 'z');
    lg->warning("%s", longText.c_str());
    std::vector<Seen> seen = rec.seen();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ("100% %s %n %x", seen[0].text);
    EXPECT_EQ(Container::LOG_INFO, seen[0].severity);
    EXPECT_EQ("count=42 name=nm", seen[1].text);
    EXPECT_EQ(longText, seen[2].text);
}

TEST(LoggerTest, RemovedSinkSeesNothingMore) {
    Logger* lg = Logger::logger("logger-test/remove");
    lg->level = Container::LOG_TRACE;
    int calls = 0;
    int id = Container::Logging::addSink([&calls](int, const std::string& n, const std::string&) {
        if (n == "logger-test/remove") ++calls;
    });
    lg->info("one");
    Container::Logging::removeSink(id);
    lg->info("two");
    EXPECT_EQ(1, calls);
}

TEST(LoggerTest, SinkMayLogItself) {
    Logger* lg = Logger::logger("logger-test/reentrant");
    Logger* inner = Logger::logger("logger-test/reentrant-inner");
    lg->level = inner->level = Container::LOG_TRACE;
    SinkRecorder rec("logger-test/reentrant-inner");
    // The inner line reaches this sink too, and the name check is what ends the recursion. Logging
    // from a sink also means that the caller cannot hold a plain lock that the inner call needs.
    int id = Container::Logging::addSink([inner](int, const std::string& n, const std::string& t) {
        if (n == "logger-test/reentrant") inner->info("echo %s", t.c_str());
    });
    lg->info("ping");
    Container::Logging::removeSink(id);
    ASSERT_EQ(1u, rec.seen().size());
    EXPECT_EQ("echo ping", rec.seen()[0].text);
}

TEST(LoggerTest, SetLevelAllReachesPresentAndFutureLoggers) {
    Logger* before = Logger::logger("logger-test/level-before");
    // Stays in force after this test, for loggers made later as well.
    Container::Logging::setLevelAll(Container::LOG_ERROR);
    Logger* after = Logger::logger("logger-test/level-after");
    EXPECT_EQ(Container::LOG_ERROR, before->level);
    EXPECT_EQ(Container::LOG_ERROR, after->level);
    EXPECT_EQ(Container::LOG_ERROR, Container::Logging::configuredLevel());
    EXPECT_FALSE(after->enabled(Container::LOG_WARNING));
    EXPECT_TRUE(after->enabled(Container::LOG_ERROR));
}

// Every log call reads the level while setLevelAll or a plain assignment changes it elsewhere
// (the thread sanitizer's pass sees any access to it that is not atomic).
TEST(LoggerTest, LevelChangesWhileOtherThreadsLog) {
    Logger* lg = Logger::logger("logger-test/level-race");
    SinkRecorder rec("logger-test/level-race");
    lg->level = Container::LOG_ERROR;
    const int threadCount = 4, rounds = 500;
    std::atomic<int> finished(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([lg, &finished] {
            for (int i = 0; i < rounds; ++i) {
                // The level is switched between INFO and ERROR only, so the debug line is never
                // due; the comparison is there as one more read of the level.
                if (lg->level <= Container::LOG_DEBUG) lg->debug("below both levels");
                lg->info("info");
                lg->error("error");
            }
            ++finished;
        });
    }
    // Keeps switching until the last worker has finished, so the changes overlap with the logging
    // however long it takes.
    for (int i = 0; finished.load() < threadCount; ++i) {
        // Alternates the two ways of changing a level: through all loggers at once and by direct
        // assignment.
        if (i % 2) Container::Logging::setLevelAll(Container::LOG_INFO);
        else lg->level = Container::LOG_ERROR;
    }
    for (auto& th : threads) th.join();
    lg->level = Container::LOG_ERROR;
    EXPECT_EQ(Container::LOG_ERROR, lg->level);
    int errors = 0;
    for (const Seen& s : rec.seen()) {
        EXPECT_TRUE(s.severity == Container::LOG_INFO || s.severity == Container::LOG_ERROR) << s.text;
        if (s.severity == Container::LOG_ERROR) ++errors;
    }
    // An error passes either level: none is lost to a change in between.
    EXPECT_EQ(threadCount * rounds, errors);
}

TEST(LoggerTest, PluginHostEntryAndComponentDebug) {
    Container::Logging::setLevelAll(Container::LOG_DEBUG);
    SinkRecorder plugin("logger-test/plugin");
    SinkRecorder component("logger-test/component");
    struct Call {
        // Logging::logMessage takes a va_list, so a variadic wrapper is needed to build one.
        static void logMessage(Container::log_level level, const char* fmt, ...) {
            va_list ap;
            va_start(ap, fmt);
            Container::Logging::logMessage(level, "logger-test/plugin", fmt, ap);
            va_end(ap);
        }
    };
    Call::logMessage(Container::LOG_WARNING, "plugin says %d", 7);
    // TRACE lies below the DEBUG level set above, so the recorder must hold one line and not two.
    Call::logMessage(Container::LOG_TRACE, "below the level %d", 8);
    Container::Logging::debug("logger-test/component", "made %p", static_cast<void*>(nullptr));
    Container::Logging::setLevelAll(Container::LOG_INFO);
    Container::Logging::debug("logger-test/component", "not written");

    ASSERT_EQ(1u, plugin.seen().size());
    EXPECT_EQ("plugin says 7", plugin.seen()[0].text);
    EXPECT_EQ(Container::LOG_WARNING, plugin.seen()[0].severity);
    ASSERT_EQ(1u, component.seen().size());
    EXPECT_EQ(Container::LOG_DEBUG, component.seen()[0].severity);
    // Only the start is compared, because the way %p prints a null pointer depends on the
    // platform.
    EXPECT_EQ(0u, component.seen()[0].text.find("made "));
}

TEST(RaiseErrorTest, LogsUnderContainerAndThrowsTheText) {
    vorla::testing::LogCapture capture;
    try {
        Container::raiseError("something broke");
        // Reached only if raiseError comes back; FAIL records the failure and leaves the test.
        FAIL() << "raiseError returned";
    } catch (const Container::Error& e) {
        EXPECT_STREQ("something broke", e.what());
    }
    try {
        Container::raiseError("FCGX_InitRequest failed %d", -3);
        FAIL() << "raiseError returned";
    } catch (const Container::Error& e) {
        EXPECT_STREQ("FCGX_InitRequest failed -3", e.what());
    }
    auto lines = capture.linesOf("container");
    // Each raised error is logged once, with the same text that the exception carries.
    ASSERT_EQ(2u, lines.size()) << capture.dump();
    EXPECT_EQ(Container::LOG_ERROR, lines[0].severity);
    EXPECT_EQ("something broke", lines[0].text);
    EXPECT_EQ("FCGX_InitRequest failed -3", lines[1].text);
}

// ---------------------------------------------------------------- the written lines

int writeLogLines() {
    Logger* quiet = Logger::logger("quiet");
    Logger* chatty = Logger::logger("chatty");
    // Tells the parent which levels the child really took from its configuration.
    printf("levels %d %d %d\n", static_cast<int>(quiet->level), static_cast<int>(chatty->level),
           Container::Logging::configuredLevel());
    logAllSeverities(quiet);
    logAllSeverities(chatty);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            Logger* lg = Logger::logger("burst");
            // Each thread has its own length and letter, thread 2 writing 302 times c, so a
            // mixture of two lines cannot look whole.
            std::string payload(300 + t, static_cast<char>('a' + t));
            for (int i = 0; i < 200; ++i) lg->error("%d %d %s", t, i, payload.c_str());
        });
    }
    for (auto& th : threads) th.join();
    return 0;
}
// Registers the function under a name, by which runChild picks what the child process runs.
containertest::ChildJob logLinesJob("log-lines", &writeLogLines);

TEST(LoggerOutputTest, LinesGoToTheConfiguredFileWholeAndFiltered) {
    vorla::testing::TempDir dir;
    std::string log = dir.file("out.log");
    // The general level is warning, and the entry for chatty overrides it for that one logger.
    std::string conf = dir.writeFile("runtime.conf",
                                     "LOG_LEVEL = warning\n"
                                     "LOG_LEVEL.chatty=0\n"
                                     "LOG_FILE=" + log + "\n");
    auto r = containertest::runChild("log-lines", {"VORLA_RUNTIME_CONFIG=" + conf});
    ASSERT_EQ(0, r.exitCode) << r.output;
    // In order: quiet has the general level 3, chatty its own 0, and the configured level is 3.
    EXPECT_NE(std::string::npos, r.output.find("levels 3 0 3")) << r.output;

    std::istringstream in(dir.readFile("out.log"));
    // Groups 8, 9 and 10 are the severity, the logger name and the text. The whole line must
    // match, so a broken one is caught here.
    std::regex shape(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3}) (TRACE|DEBUG|INFO|WARNING|ERROR|CRITICAL) ([a-z]+): (.*)$)");
    std::string line;
    std::vector<std::string> quiet, chatty;
    int burst = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << "malformed line: " << line.substr(0, 200);
        std::string name = m[9], text = m[10];
        if (name == "quiet") quiet.push_back(std::string(m[8]) + " " + text);
        if (name == "chatty") chatty.push_back(std::string(m[8]) + " " + text);
        if (name == "burst") {
            std::istringstream words(text);
            int t, i;
            std::string payload;
            words >> t >> i >> payload;
            // Rebuilds the payload from the thread number in the line itself, so any foreign or
            // missing character shows.
            ASSERT_EQ(std::string(300 + t, static_cast<char>('a' + t)), payload) << "torn line: " << line.substr(0, 80);
            ++burst;
        }
    }
    EXPECT_EQ((std::vector<std::string>{"WARNING w 3", "ERROR e 4", "CRITICAL c 5"}), quiet);
    EXPECT_EQ((std::vector<std::string>{"TRACE t 0", "DEBUG d 1", "INFO i 2", "WARNING w 3", "ERROR e 4",
                                        "CRITICAL c 5"}),
              chatty);
    // Eight threads with 200 lines each: 1600 lines, none lost.
    EXPECT_EQ(8 * 200, burst);
}

// Texts with control characters and bytes that are not UTF-8, each logged once, and the line
// each must give. A backslash is written as it is: a client's text comes quoted and escaped
// already (see docs/security.md), and one more layer would make it read back wrong.
const struct {
    std::string text;
    // Each control byte and each byte that is not UTF-8 becomes \x and two capital hex digits, so
    // a line feed is written as \x0A. Everything else stays as it is.
    std::string written;
} CONTROL_TEXTS[] = {
    {"a\nb", "a\\x0Ab"},
    {"a\r\nfake 2026-01-01 00:00:00.000 CRITICAL x: y", "a\\x0D\\x0Afake 2026-01-01 00:00:00.000 CRITICAL x: y"},
    {"tab\there", "tab\\x09here"},
    {std::string("\x01\x1f\x7f", 3), "\\x01\\x1F\\x7F"},
    {"back\\slash \"quoted\" Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x9a\xb2", "back\\slash \"quoted\" Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x9a\xb2"},
    // A line feed as a client's "%0A" arrives.
    {"/etc/x\nFAKE", "/etc/x\\x0AFAKE"},
    // Bytes that are no UTF-8: stray, overlong, a surrogate, cut short.
    {"w\xed\xb2\x80.jpg \xff\xfe \xc0\xaf \xc3", "w\\xED\\xB2\\x80.jpg \\xFF\\xFE \\xC0\\xAF \\xC3"},
    // A client's text as LogText writes it passes unchanged.
    {"\"x\\\"y\\\\z\\xFF\"", "\"x\\\"y\\\\z\\xFF\""},
};

// Reads a written text back, where it holds no backslash of its own: the one text that gives it,
// or "<ambiguous>" where an escape is not one the writer makes.
std::string readBack(const std::string& written) {
    std::string text;
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] != '\\') {
            text += written[i];
            continue;
        }
        // An escape takes four characters, so three more must follow the backslash. From \x0A the
        // digits 0A are read as 16-based and give the byte 10.
        if (i + 3 < written.size() && written[i + 1] == 'x' && Container::Ascii::isXDigit(written[i + 2]) &&
            Container::Ascii::isXDigit(written[i + 3])) {
            text += static_cast<char>(std::stoi(written.substr(i + 2, 2), nullptr, 16));
            // With the loop's own step this moves past all four characters.
            i += 3;
        } else {
            return "<ambiguous>";
        }
    }
    return text;
}

int writeControlTexts() {
    Logger* lg = Logger::logger("controls");
    // The brackets mark where the text starts and ends, so a lost first or last character would
    // show.
    for (const auto& c : CONTROL_TEXTS) lg->warning("[%s]", c.text.c_str());
    return 0;
}
containertest::ChildJob controlTextsJob("log-controls", &writeControlTexts);

TEST(LoggerOutputTest, ControlCharactersAreEscapedSoNoTextEndsItsLine) {
    vorla::testing::TempDir dir;
    std::string conf = dir.writeFile("runtime.conf", "LOG_FILE=" + dir.file("out.log") + "\n");
    auto r = containertest::runChild("log-controls", {"VORLA_RUNTIME_CONFIG=" + conf});
    ASSERT_EQ(0, r.exitCode) << r.output;
    std::istringstream in(dir.readFile("out.log"));
    std::vector<std::string> written;
    std::string line;
    while (std::getline(in, line)) {
        // This marker is 20 characters long, which is where the offset used below comes from.
        const size_t at = line.find(" WARNING controls: [");
        ASSERT_NE(std::string::npos, at) << line;
        ASSERT_EQ(']', line.back()) << line;
        // Skips the marker and drops the closing bracket: 20 characters in front and one behind
        // make 21.
        written.push_back(line.substr(at + 20, line.size() - at - 21));
    }
    std::vector<std::string> expected, texts;
    for (const auto& c : CONTROL_TEXTS) {
        expected.push_back(c.written);
        texts.push_back(c.text);
    }
    // Comparing whole lists also catches a text that was split into two lines or lost.
    EXPECT_EQ(expected, written);
    // Every line is UTF-8 text, and one without a backslash of its own reads back to the text that
    // was logged, so no two such texts are written alike.
    for (size_t i = 0; i < written.size(); ++i) {
        // Has no step of its own; the position moves on by the length of each sequence, 1 for a
        // plain letter and 4 for an emoji.
        for (size_t at = 0; at < written[i].size();) {
            const size_t sequence = Container::StringUtility::utf8SequenceAt(written[i].data(), written[i].size(), at);
            // A length of 0 means that no valid sequence starts here; going on would loop forever,
            // so the test stops.
            ASSERT_NE(0u, sequence) << written[i];
            ASSERT_GE(static_cast<unsigned char>(written[i][at]), 0x20) << written[i];
            at += sequence;
        }
        // A text with its own backslash is left out, because readBack would take that backslash
        // for the start of an escape.
        if (texts[i].find('\\') == std::string::npos) {
            EXPECT_EQ(texts[i], readBack(written[i]));
        }
    }
}


TEST(LoggerOutputTest, DefaultLevelIsInfoOnStandardError) {
    auto r = containertest::runChild("log-lines", {"VORLA_RUNTIME_CONFIG="});
    ASSERT_EQ(0, r.exitCode) << r.output.substr(0, 2000);
    // Level 2 is INFO, and both loggers and the configured level have it when nothing else is set.
    EXPECT_NE(std::string::npos, r.output.find("levels 2 2 2")) << r.output.substr(0, 2000);
    // The child's output holds its log lines here, since no log file is configured.
    EXPECT_NE(std::string::npos, r.output.find(" INFO quiet: i 2\n"));
    EXPECT_EQ(std::string::npos, r.output.find(" DEBUG quiet: d 1"));
}

}  // namespace
