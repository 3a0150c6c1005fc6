// tools/demo's options as a user mistypes them: each bad one ends the demo at once, before any
// build, with status 2, its reason and the usage on standard error; a run without a terminal
// says at start that the policy ask refuses every new client; a build makes no test; a program
// the demo runs that is missing ends it before it touches the phone folder.
// What a build or a run would start (cmake, the package tools, java) is a stand-in first in
// PATH that notes each call.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

const std::string USAGE =
    "usage: tools/demo [--port N] [--bind ADDRESS] [--policy ask|accept|reject] [--phone DIR] [--no-build]";
const std::string JAVA_17 = "openjdk version \"17.0.15\" 2025-04-15";
const std::string NO_TERMINAL = "demo: no terminal to ask on (standard input is not one): every new client will be "
                                "refused; --policy accept or reject decides instead";

// The names in a folder, "." and ".." left out.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

struct DemoRun {
    int exitCode;
    bool timedOut;
    std::string out, err;
    std::vector<std::string> calls;  // "NAME ARGUMENTS" of each stand-in started
};

class Sandbox {
public:
    Sandbox() : _bin(_dir.mkdir("bin")), _calls(_dir.file("calls")), _errors(_dir.file("stderr")) {
        // dpkg-query finds every package installed; cmake fails a build, so a demo that builds
        // ends right after.
        standIn("dpkg-query", "echo 'install ok installed'\n");
        standIn("cmake", "[ \"$1\" != --build ] || exit 1\n");
        javaSays(JAVA_17);
        standIn("apt-get", "exit 1\n");
        standIn("sudo", "exit 1\n");
    }
    // The stand-in java's first line for -version (which is not noted as a call).
    void javaSays(const std::string& version) const {
        standIn("java", "", "[ \"$1\" != -version ] || { echo '" + version + "' >&2; exit 0; }\n");
    }
    std::string file(const std::string& name) const { return _dir.file(name); }
    std::string mkdir(const std::string& name) const { return _dir.mkdir(name); }

    // Runs the demo with a PATH that holds every program of ours but `without` (no stand-in either),
    // and the settings given (KEY=VALUE) besides.
    DemoRun runWithout(const std::string& without, const std::vector<std::string>& options, const std::string& buildDir,
                       const std::vector<std::string>& settings = {}) const {
        const std::string path = _dir.mkdir("path");
        const char* real = getenv("PATH");
        std::string folders = _bin + ":" + (real ? real : "/usr/bin:/bin");
        for (size_t start = 0, end; start <= folders.size(); start = end + 1) {
            end = folders.find(':', start);
            if (end == std::string::npos) end = folders.size();
            const std::string folder = folders.substr(start, end - start);
            for (const std::string& name : entries(folder)) {
                if (name == without) continue;
                // The first of a name in PATH is the one run; a link that exists already stays.
                symlink((folder + "/" + name).c_str(), (path + "/" + name).c_str());
            }
        }
        std::vector<std::string> env = settings;
        env.push_back("PATH=" + path);
        return run(options, buildDir, env);
    }

    DemoRun run(const std::vector<std::string>& options, const std::string& buildDir,
                std::vector<std::string> settings = {}) const {
        std::vector<std::string> argv = {"/bin/bash", "-c", "exec \"$0\" \"$@\" 2>\"$DEMO_ERRORS\"",
                                         vt::sourceDir() + "/tools/demo"};
        argv.insert(argv.end(), options.begin(), options.end());
        const char* path = getenv("PATH");
        const bool pathGiven = std::any_of(settings.begin(), settings.end(),
                                           [](const std::string& s) { return s.compare(0, 5, "PATH=") == 0; });
        if (!pathGiven) settings.push_back("PATH=" + _bin + ":" + (path ? path : "/usr/bin:/bin"));
        settings.push_back("BUILD_DIR=" + buildDir);
        settings.push_back("DEMO_ERRORS=" + _errors);
        // No standard input, as for a demo started in the background; a generous bound only.
        vt::ProcessResult r = vt::runProcess(argv, settings, 120);
        DemoRun d{r.exitCode, r.timedOut, r.output, "", {}};
        if (_dir.exists("stderr")) d.err = _dir.readFile("stderr");
        if (_dir.exists("calls")) {
            d.calls = vt::splitLines(_dir.readFile("calls"));
            if (!d.calls.empty() && d.calls.back().empty()) d.calls.pop_back();
        }
        return d;
    }

private:
    void standIn(const std::string& name, const std::string& then, const std::string& unnoted = "") const {
        const std::string script =
            _dir.writeFile("bin/" + name, "#!/bin/sh\n" + unnoted + "echo \"" + name + " $*\" >> '" + _calls + "'\n" + then);
        chmod(script.c_str(), 0755);
    }

    vt::TempDir _dir{"demo-options"};  // first: the others are made in it
    std::string _bin, _calls, _errors;
};

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

const std::string ONE_ADDRESS = "--bind takes one address (such as 127.0.0.1, or 0.0.0.0 for every interface), not ";

TEST(DemoOptions, ABadOptionEndsItAtOnceBeforeAnyBuild) {
    const struct {
        std::vector<std::string> options;
        std::string reason;
    } cases[] = {
        {{"--port"}, "--port needs a value"},
        {{"--bind"}, "--bind needs a value"},
        {{"--policy"}, "--policy needs a value"},
        {{"--phone"}, "--phone needs a value"},
        {{"--bind", ""}, "--bind needs a value"},
        {{"--port", "--no-build"}, "--port needs a value"},
        {{"--port", "0"}, "--port takes a number from 1 to 65535, not \"0\""},
        {{"--port", "65536"}, "--port takes a number from 1 to 65535, not \"65536\""},
        {{"--port", "abc"}, "--port takes a number from 1 to 65535, not \"abc\""},
        {{"--port", "-80"}, "--port takes a number from 1 to 65535, not \"-80\""},
        {{"--policy", "maybe"}, "unknown policy \"maybe\" (ask, accept or reject)"},
        // One address, without blanks: a browser could open no URL made of anything else.
        {{"--bind", "10.71.1.1 "}, ONE_ADDRESS + "\"10.71.1.1 \""},
        {{"--bind", " 127.0.0.1"}, ONE_ADDRESS + "\" 127.0.0.1\""},
        {{"--bind", "127.0.0.1 10.71.1.1"}, ONE_ADDRESS + "\"127.0.0.1 10.71.1.1\""},
        {{"--bind", "127.0.0.1,10.71.1.1"}, ONE_ADDRESS + "\"127.0.0.1,10.71.1.1\""},
        {{"--bind", "localhost"}, ONE_ADDRESS + "\"localhost\""},
        {{"--bind", "127.0.0.256"}, ONE_ADDRESS + "\"127.0.0.256\""},
        {{"--bind", "127.0.0"}, ONE_ADDRESS + "\"127.0.0\""},
        {{"--verbose"}, "unknown option \"--verbose\""},
        {{"8080"}, "unknown option \"8080\""},
        // The last option is checked as well as the first, and the build never starts.
        {{"--policy", "accept", "--bind", "127.0.0.1", "--port", "70000"},
         "--port takes a number from 1 to 65535, not \"70000\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("tools/demo " + joined(c.options));
        Sandbox box;
        const std::string build = box.mkdir("build");
        const DemoRun d = box.run(c.options, build);
        EXPECT_FALSE(d.timedOut);
        EXPECT_EQ(2, d.exitCode) << d.out << d.err;
        EXPECT_EQ("demo: " + c.reason + "\n" + USAGE + "\n", d.err);
        EXPECT_EQ("", d.out);
        EXPECT_EQ(std::vector<std::string>{}, entries(build));
        EXPECT_EQ(std::vector<std::string>{}, d.calls);
    }
}

TEST(DemoOptions, WithoutATerminalAskSaysAtStartThatItRefusesEveryNewClient) {
    const struct {
        const char* policy;
        std::string said;    // on standard error
        const char* served;  // the policy the server is started with
    } cases[] = {
        {"ask", NO_TERMINAL + "\n", "reject"},
        {"accept", "", "accept"},
        {"reject", "", "reject"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        Sandbox box;
        const DemoRun d = box.run({"--no-build", "--phone", box.file("phone"), "--policy", c.policy}, vt::buildDir());
        EXPECT_FALSE(d.timedOut);
        EXPECT_EQ(0, d.exitCode) << d.out << d.err;
        EXPECT_EQ(c.said, d.err);
        ASSERT_EQ(1u, d.calls.size()) << joined(d.calls);
        const std::string tail = std::string(" --policy ") + c.served;
        EXPECT_EQ(0u, d.calls[0].find("java ")) << d.calls[0];
        EXPECT_EQ(d.calls[0].size() - tail.size(), d.calls[0].rfind(tail)) << d.calls[0];
    }
}

TEST(DemoOptions, ItSaysThatItBuildsAndBuildsNoTestOrBenchmark) {
    Sandbox box;
    const std::string build = box.mkdir("build");
    const DemoRun d = box.run({"--policy", "accept"}, build);
    EXPECT_FALSE(d.timedOut);
    EXPECT_EQ(1, d.exitCode) << d.out << d.err;
    EXPECT_EQ(0u, d.out.find("demo: building what the demo runs in " + build)) << d.out;
    std::vector<std::string> targets;
    bool built = false;
    for (const std::string& call : d.calls) {
        EXPECT_NE(0u, call.find("java ")) << "the build failed, yet the demo ran: " << call;
        if (call.compare(0, 14, "cmake --build ") != 0) continue;
        built = true;
        EXPECT_EQ(0u, call.find("cmake --build " + build + " ")) << call;
        const size_t at = call.find(" --target ");
        ASSERT_NE(std::string::npos, at) << "the whole tree is built: " << call;
        std::string rest = call.substr(at + 10);
        for (size_t space; !rest.empty(); rest = space == std::string::npos ? "" : rest.substr(space + 1)) {
            space = rest.find(' ');
            targets.push_back(rest.substr(0, space));
        }
    }
    EXPECT_TRUE(built) << joined(d.calls);
    EXPECT_FALSE(targets.empty());
    for (const std::string& t : targets) {
        EXPECT_NE("all", t);
        for (const char* word : {"test", "bench", "fuzz", "replay"}) {
            EXPECT_EQ(std::string::npos, t.find(word)) << t;
        }
    }
}

// [demo] java or lighttpd missing, or a java first on PATH that is not 17: the demo says which in
// one line and ends with status 2 before it replaces the phone folder, and runs nothing
TEST(DemoOptions, AMissingProgramEndsItBeforeThePhoneFolderIsTouched) {
    const struct {
        const char* what;
        const char* without;                // left out of PATH
        std::vector<std::string> settings;  // besides
        std::string said;                   // JAVA for the java on PATH
        std::string javaVersion = JAVA_17;  // the first line of its -version
    } cases[] = {
        {"no java on PATH", "java", {}, "demo: cannot run without java (a JDK 17: tools/setup installs it)"},
        {"no lighttpd where LIGHTTPD_BIN says", "", {"LIGHTTPD_BIN=/nonexistent/lighttpd"},
         "demo: cannot run without lighttpd at /nonexistent/lighttpd (package lighttpd, or LIGHTTPD_BIN)"},
        {"a java of another version first on PATH", "", {},
         "demo: cannot run without a Java 17: the java on PATH (JAVA) says \"openjdk version \"21.0.2\" 2024-01-16\" "
         "(tools/java-home prints the JDK 17's folder: put its bin first in PATH)",
         "openjdk version \"21.0.2\" 2024-01-16"},
        {"a java that says no version", "", {},
         "demo: cannot run without a Java 17: the java on PATH (JAVA) says \"nothing\" (tools/java-home prints the "
         "JDK 17's folder: put its bin first in PATH)",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        // An earlier demo phone, which a run would replace.
        const std::string phone = box.mkdir("phone");
        const std::string kept = box.file("phone/demo.conf");
        {
            std::ofstream(kept) << "APP_DATA_FOLDER=earlier\n";
        }
        box.javaSays(c.javaVersion);
        const DemoRun d = box.runWithout(c.without, {"--no-build", "--phone", phone, "--policy", "accept"},
                                         vt::buildDir(), c.settings);
        EXPECT_FALSE(d.timedOut);
        EXPECT_EQ(2, d.exitCode) << d.out << d.err;
        std::string said = c.said;
        const size_t java = said.find("JAVA");
        if (java != std::string::npos) said.replace(java, 4, box.file("path/java"));
        EXPECT_EQ(said + "\ndemo: nothing was changed in " + phone + "\n", d.err);
        EXPECT_EQ(std::vector<std::string>{"demo.conf"}, entries(phone));
        EXPECT_EQ("APP_DATA_FOLDER=earlier\n", std::string(std::istreambuf_iterator<char>(std::ifstream(kept).rdbuf()), {}));
        EXPECT_EQ(std::vector<std::string>{}, d.calls) << joined(d.calls);
        EXPECT_EQ(std::string::npos, (d.out + d.err).find("erving")) << d.out << d.err;
    }
}

}  // namespace
