// Deliverable: svcbase. Runs the fuzz entry over generated inputs in every test run, so the
// properties it checks hold for the parsers even where no fuzzer is built.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "FuzzEntry.h"

namespace {

// Pieces the grammars react to, mixed with bytes of every kind.
const std::vector<std::string>& pieces() {
    static const std::vector<std::string> p = {
        "title:", "threadId:", "path:", "favourite:", "fullSearch:", "maxDepth:", "foo:", ":", "\"", "\"\"", " ",
        "  ", "\t", "\n", "\r", "tel", "mailto", "tel:", "mailto:", "telephone", "+", "(", ")", "-", "N", "n",
        "0", "123", "#", "*", "=", "a", "Word", "\xC3\xA9", "\xFF", "\xC3", std::string(1, '\0'), "\x7F", "/",
        "image/png", ".mp3", "x.JPG", ";", "@", "calendarId:", "withEmails:", "status:",
    };
    return p;
}

std::vector<std::string> corpus() {
    std::vector<std::string> inputs = {
        "",
        "Hello World",
        " leading",
        "a  b",
        "threadId:12 threadId:13",
        "title:\"Blue Moon\" rest",
        "title:\"unterminated",
        "\"title\":x",
        "\"ti tle\":x",
        "foo:\"a b\"",
        "fullSearch:x y z",
        "y fullSearch:x",
        "tel :5",
        "mailto:",
        "+44 (20) 7946-0958",
        std::string(1, '"'),
        std::string(1, ':'),
    };
    std::mt19937 random(20261218u);
    for (int i = 0; i < 400; ++i) {
        std::string text;
        size_t parts = random() % 24;
        for (size_t j = 0; j < parts; ++j) {
            if (random() % 4 == 0)
                text += static_cast<char>(random() % 256);
            else
                text += pieces()[random() % pieces().size()];
        }
        inputs.push_back(text);
    }
    // A few long ones.
    for (int i = 0; i < 8; ++i) {
        std::string text;
        while (text.size() < 20000) text += pieces()[random() % pieces().size()];
        inputs.push_back(text);
    }
    return inputs;
}

TEST(SvcbaseFuzzReplay, GeneratedInputsKeepEveryProperty) {
    std::vector<std::string> inputs = corpus();
    ASSERT_GT(inputs.size(), 400u);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& in = inputs[i];
        std::string failure = svcbasefuzz::runOne(reinterpret_cast<const uint8_t*>(in.data()), in.size());
        ASSERT_EQ("", failure) << "input " << i << ": [" << in << "]";
    }
}

}  // namespace
