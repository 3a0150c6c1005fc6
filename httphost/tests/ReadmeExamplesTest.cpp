// The docs as a new user meets them: the examples of the README and of docs/*.md run in order, as
// written, by bash and curl against a fresh demo phone (tools/demo), each with the answer its
// `# -> ...` comment shows; and the demo's start page reaches every service.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Ascii.h"
#include "DemoProcess.h"
#include "LifecycleTesting.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

// An example is a line of a code block whose fence says "sh example"; other blocks are commands
// to read, not to run.
const char* const EXAMPLE_FENCE = "```sh example";

struct Example {
    std::string where;     // file:line, from the checkout's root
    std::string command;   // the shell line as written
    bool checked = false;  // it has an answer comment
    int status = 0;        // 0: none given
    std::string pattern;   // the reply, or part of it; "" for none
};

// The files that hold examples, in the order their examples run: the README, then docs/ by name.
std::vector<std::string> exampleFiles() {
    std::vector<std::string> files{"README.md"};
    std::vector<std::string> docs;
    for (const auto& entry : std::filesystem::directory_iterator(vt::sourceDir() + "/docs"))
        if (entry.path().extension() == ".md") docs.push_back("docs/" + entry.path().filename().string());
    std::sort(docs.begin(), docs.end());
    files.insert(files.end(), docs.begin(), docs.end());
    return files;
}

// The examples of one file, in its order; the lines of its other blocks that use the demo's
// address ($h) go to `unmarked`: examples that would never run.
void examplesOf(const std::string& file, std::vector<Example>* examples, std::vector<std::string>* unmarked) {
    std::istringstream in(lifecycle::readText(vt::sourceDir() + "/" + file));
    std::string text;
    bool block = false, example = false;
    static const std::regex answer("^(?:([1-5][0-9][0-9])(?:$|,? ))?(.*)$");
    for (int n = 1; std::getline(in, text); ++n) {
        const std::string where = file + ":" + std::to_string(n);
        if (text.compare(0, 3, "```") == 0) {
            block = !block;
            example = block && text == EXAMPLE_FENCE;
            continue;
        }
        if (!block || text.find_first_not_of(' ') == std::string::npos) continue;
        if (!example) {
            if (text.find("$h/") != std::string::npos) unmarked->push_back(where + ": " + text);
            continue;
        }
        Example e;
        e.where = where;
        e.command = text;
        const size_t arrow = text.rfind("# ");
        const size_t mark = arrow == std::string::npos ? std::string::npos : text.find("-> ", arrow);
        if (mark != std::string::npos) {
            std::smatch m;
            const std::string said = text.substr(mark + 3);
            std::regex_match(said, m, answer);
            e.checked = true;
            e.status = m[1].matched ? std::stoi(m[1]) : 0;
            e.pattern = m[2];
        }
        examples->push_back(e);
    }
}

// The pattern as a regular expression: "..." any text, N alone in a value's place (after `"`, `:`
// or `/`) a number, the rest as it is.
std::regex patternRegex(const std::string& pattern) {
    std::string re;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const bool valuePlace = i > 0 && strchr("\":/", pattern[i - 1]);
        if (pattern.compare(i, 3, "...") == 0) {
            re += "[\\s\\S]*";
            i += 2;
        } else if (c == 'N' && valuePlace &&
                   (i + 1 == pattern.size() || !Container::Ascii::isAlnum(pattern[i + 1]))) {
            re += "[0-9]+";
        } else {
            if (strchr("\\^$.|?*+()[]{}", c)) re += '\\';
            re += c;
        }
    }
    return std::regex(re);
}

std::string withoutCarriageReturns(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

// Whether the output shows the answer: a JSON answer is the whole body (after the head of a
// `curl -i`), any other is found in the output.
bool shows(const std::string& output, const std::string& pattern) {
    const std::string text = withoutCarriageReturns(output);
    if (pattern.empty()) return true;
    if (pattern[0] == '{' || pattern[0] == '[') {
        std::string body = text.compare(0, 5, "HTTP/") == 0 && text.find("\n\n") != std::string::npos
                               ? text.substr(text.find("\n\n") + 2)
                               : text;
        while (!body.empty() && body.back() == '\n') body.pop_back();
        return std::regex_match(body, patternRegex(pattern));
    }
    return std::regex_search(text, patternRegex(pattern));
}

// Whether the example's own output shows the status it promises: a status line of `curl -i`
// (the test's own report of each status goes elsewhere, and a reader has not got it).
bool showsStatus(const std::string& output, int status) {
    const std::regex line("(^|\n)HTTP/[0-9.]+ " + std::to_string(status) + "( |\n|$)");
    return std::regex_search(withoutCarriageReturns(output), line);
}

// The statuses curl reported for the example, in order.
std::vector<int> statusesOf(const std::string& errors) {
    std::vector<int> statuses;
    static const std::regex line("@status ([0-9]+)");
    for (auto it = std::sregex_iterator(errors.begin(), errors.end(), line); it != std::sregex_iterator(); ++it)
        statuses.push_back(std::stoi((*it)[1]));
    return statuses;
}

class ReadmeExamples : public ::testing::Test {
protected:
    void SetUp() override {
        lifecycle::DemoOptions o;
        o.bind = "127.0.0.1";
        o.port = port;
        demo.reset(new lifecycle::Demo(dir, o));
        ASSERT_TRUE(demo->awaitServing(90)) << demo->output();
    }

    vt::TempDir dir{"readme"};  // short: the container's socket path must fit
    int port = vt::freeLoopbackPort();
    std::unique_ptr<lifecycle::Demo> demo;
};

// [demo] the examples of the README and docs/, in their order, as written, with the answers they show
TEST_F(ReadmeExamples, RunInOrderWithTheAnswersShown) {
    std::vector<Example> examples;
    std::vector<std::string> unmarked;
    for (const std::string& file : exampleFiles()) examplesOf(file, &examples, &unmarked);
    ASSERT_GT(examples.size(), 40u);
    EXPECT_TRUE(unmarked.empty()) << "requests to the demo in a block not fenced as " << EXAMPLE_FENCE << ":\n"
                                  << ::testing::PrintToString(unmarked);
    EXPECT_EQ("README.md", examples.front().where.substr(0, examples.front().where.find(':')))
        << "the README's examples come first";
    // One shell for all, in a folder of the test's own (the examples write files there); every
    // curl also reports its status on standard error.
    const std::string work = dir.mkdir("work");
    std::ostringstream script;
    script << "h=http://127.0.0.1:" << port << "\nsd=" << dir.file("phone") << "/storage/sdcard\n"
           << "curl() { command curl -w '%{stderr}@status %{http_code}\\n' \"$@\"; }\n"
           << "cd " << work << " || exit 1\n";
    for (size_t i = 0; i < examples.size(); ++i) {
        const std::string out = dir.file("out." + std::to_string(i));
        script << "{ " << examples[i].command << "\n} >" << out << " 2>" << out << ".err; echo $? >" << out << ".rc\n";
    }
    dir.writeFile("examples.sh", script.str());
    ASSERT_EQ(0, system(("bash " + dir.file("examples.sh")).c_str()));

    size_t answers = 0;
    for (size_t i = 0; i < examples.size(); ++i) {
        const Example& e = examples[i];
        SCOPED_TRACE(e.where + ": " + e.command);
        const std::string out = dir.file("out." + std::to_string(i));
        const std::string output = lifecycle::readText(out);
        const std::string errors = lifecycle::readText(out + ".err");
        EXPECT_EQ("0\n", lifecycle::readText(out + ".rc")) << errors;
        const std::vector<int> statuses = statusesOf(errors);
        if (!e.checked) {
            // Without an answer shown, every request succeeds.
            for (int s : statuses) EXPECT_EQ(200, s) << output;
            continue;
        }
        ++answers;
        if (e.status) {
            ASSERT_FALSE(statuses.empty()) << "no request to answer " << e.status;
            EXPECT_EQ(e.status, statuses.back()) << output;
            EXPECT_TRUE(showsStatus(output, e.status)) << "the example promises " << e.status
                                                       << " but does not show it (curl -i does):\n" << output;
        } else {
            for (int s : statuses) EXPECT_EQ(200, s) << output;
        }
        EXPECT_TRUE(shows(output, e.pattern)) << "answer: " << e.pattern << "\noutput: " << output;
    }
    EXPECT_GT(answers, 25u);
}

// The answer patterns themselves: what they take and what they refuse.
TEST(ReadmeAnswers, PatternsMatchWhatTheySay) {
    struct Case {
        const char* output;
        const char* pattern;
        bool shown;
    };
    const Case cases[] = {
        {"{\"runMediaScanner\":1}\n", "{\"runMediaScanner\":1}", true},
        {"{\"runMediaScanner\":1}{}", "{\"runMediaScanner\":1}", false},  // the whole body
        {"{\"id\":\"17\"}", "{\"id\":\"N\"}", true},
        {"{\"id\":\"x\"}", "{\"id\":\"N\"}", false},
        {"{\"items\":[{\"a\":1},{\"b\":2}],\"size\":2}", "{\"items\":[...],\"size\":2}", true},
        {"{\"items\":[],\"size\":3}", "{\"items\":[...],\"size\":2}", false},
        {"HTTP/1.1 201 Created\r\nLocation: http://h/ws/x/1\r\n\r\n", "Location: .../ws/x/1", true},
        {"HTTP/1.1 201 Created\r\nLocation: http://h/ws/x/12\r\n\r\n", "Location: .../ws/x/1\n", false},
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n{\"k\":1}", "{\"k\":1}", true},
        {"BEGIN:VCARD\nN:Berg;Mia\n", "BEGIN:VCARD...N:Berg;Mia", true},
        {"Location: /ws/x/7", "/ws/x/N", true},
        {"\"size\":7,\"x\":\"8\"", "\"size\":N,\"x\":\"N\"", true},
        {"same\n", "same", true},
        {"", "same", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, shows(c.output, c.pattern)) << c.output << " / " << c.pattern;
}

// A promised status is shown only by a status line that carries it.
TEST(ReadmeAnswers, AStatusIsShownByItsStatusLine) {
    struct Case {
        const char* output;
        int status;
        bool shown;
    };
    const Case cases[] = {
        {"HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n", 202, true},
        {"HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 304 Not Modified\r\n\r\n", 304, true},  // the last of a redirect's
        {"HTTP/2 201\r\nlocation: /ws/x/1\r\n\r\n", 201, true},
        {"{\"id\":\"7\"}", 201, false},                                   // the body alone
        {"The song is not a JSON value", 400, false},
        {"HTTP/1.1 200 OK\r\n\r\n{\"size\":201}", 201, false},           // the number in the body
        {"HTTP/1.1 2010 Odd\r\n\r\n", 201, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, showsStatus(c.output, c.status)) << c.output << " / " << c.status;
}

// [demo] the start page links to every service, and every link answers
TEST_F(ReadmeExamples, TheStartPageReachesEveryService) {
    const vt::HttpReply page = lifecycle::fetch(lifecycle::parseUrl("http://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_EQ(200, page.status) << page.head;
    std::vector<std::string> links;
    static const std::regex href("href=\"(/ws/[^\"]*)\"");
    for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), href); it != std::sregex_iterator(); ++it)
        links.push_back(std::regex_replace((*it)[1].str(), std::regex("&amp;"), "&"));
    for (const char* service : {"/ws/content/", "/ws/fcgiphp/", "/ws/pim/", "/ws/messaging/", "/ws/telephony/",
                                "/ws/browser/bookmarks", "/ws/system/", "/ws/msgqueue/1.0/"}) {
        EXPECT_TRUE(std::any_of(links.begin(), links.end(), [&](const std::string& l) { return l.find(service) == 0; }))
            << "no link to " << service;
    }
    for (const std::string& link : links) {
        const vt::HttpReply r = vt::httpGet(port, link);
        EXPECT_EQ(200, r.status) << link << ": " << r.head << r.body;
        EXPECT_FALSE(r.body.empty()) << link;
    }
}

}  // namespace
