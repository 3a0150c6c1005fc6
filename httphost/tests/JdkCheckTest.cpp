// The build's choice of JDK (cmake/Jdk17.cmake), configured in a small project of the test's own: a
// JAVA_HOME that is not a JDK 17 ends the configure saying so, and once JAVA_HOME names the JDK 17
// every JDK path in the cache is of it, whatever an earlier configure with another JDK left there.
// The other JDKs are folders of the test's: programs that say their version, empty headers and
// libraries (the configure only finds them).
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;
namespace fs = std::filesystem;

namespace {

// The JDK paths the build takes from the cache.
const char* const JDK_PATHS[] = {"Java_JAVA_EXECUTABLE", "Java_JAVAC_EXECUTABLE", "Java_JAR_EXECUTABLE",
                                 "Java_JAVADOC_EXECUTABLE", "Java_JARSIGNER_EXECUTABLE", "JAVA_INCLUDE_PATH",
                                 "JAVA_INCLUDE_PATH2", "JAVA_AWT_INCLUDE_PATH", "JAVA_AWT_LIBRARY", "JAVA_JVM_LIBRARY"};

// The text with every run of blanks and line breaks made one space (CMake wraps its messages).
std::string words(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    return out;
}

class JdkCheck : public ::testing::Test {
protected:
    void SetUp() override {
        dir.writeFile("project/CMakeLists.txt", "cmake_minimum_required(VERSION 3.16)\nproject(jdkcheck NONE)\ninclude(" +
                                                    vt::sourceDir() + "/cmake/Jdk17.cmake)\n");
    }

    // A JDK of the test's whose java says `version` and whose javac says `javac` ("" for none).
    std::string fakeJdk(const std::string& name, const std::string& version, const std::string& javac) {
        const std::string home = dir.mkdir(name);
        dir.mkdir(name + "/bin");
        const std::string says = "openjdk version \\\"" + version + "\\\" 2024-01-16";
        script(name + "/bin/java", "echo \"" + says + "\" >&2");
        for (const char* tool : {"jar", "javadoc", "jarsigner"}) script(name + "/bin/" + tool, "exit 0");
        if (!javac.empty()) script(name + "/bin/javac", "echo \"" + javac + "\"");
        dir.mkdir(name + "/include");
        dir.mkdir(name + "/include/linux");
        dir.mkdir(name + "/lib");
        dir.mkdir(name + "/lib/server");
        for (const char* file : {"include/jni.h", "include/jawt.h", "include/linux/jni_md.h", "lib/libjawt.so",
                                 "lib/server/libjvm.so"}) {
            dir.writeFile(name + "/" + file, "");
        }
        return home;
    }

    vt::ProcessResult configure(const std::string& javaHome) {
        // Only JAVA_HOME says which JDK: none on PATH, nor in the environment.
        return vt::runProcess({"cmake", "-S", dir.file("project"), "-B", dir.file("build"), "-DJAVA_HOME=" + javaHome},
                              {"JAVA_HOME=", "PATH=/usr/local/bin:/usr/bin:/bin"}, 60);
    }

    // The cache's value of the name ("" when it has none).
    std::string cached(const std::string& name) {
        for (const std::string& line : vt::splitLines(dir.readFile("build/CMakeCache.txt"))) {
            const size_t colon = line.find(':');
            const size_t eq = line.find('=');
            if (colon != std::string::npos && eq != std::string::npos && line.compare(0, colon, name) == 0 &&
                colon == name.size()) {
                return line.substr(eq + 1);
            }
        }
        return "";
    }

    void script(const std::string& name, const std::string& body) {
        chmod(dir.writeFile(name, "#!/bin/sh\n" + body + "\n").c_str(), 0755);
    }

    vt::TempDir dir{"jdk-check"};
};

// [httphost] a JAVA_HOME whose javac is of another version, or that has none (a JRE), ends the
// configure with a reason that names it and what its javac says
TEST_F(JdkCheck, AJavaHomeThatIsNotAJdk17EndsTheConfigure) {
    const struct {
        const char* name;
        const char* version;
        const char* javac;
        std::string reason;  // DIR for the JAVA_HOME given
    } cases[] = {
        {"jdk21", "21.0.2", "javac 21.0.2",
         "JAVA_HOME=DIR is not a JDK 17: its bin/javac says \"javac 21.0.2\" (tools/java-home prints the JDK 17's "
         "folder)"},
        {"jre17", "17.0.9", "", "JAVA_HOME=DIR is not a JDK 17: it has no bin/javac (tools/java-home prints the JDK 17's folder)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = fakeJdk(c.name, c.version, c.javac);
        const vt::ProcessResult r = configure(home);
        EXPECT_FALSE(r.timedOut);
        EXPECT_NE(0, r.exitCode) << r.output;
        std::string reason = c.reason;
        reason.replace(reason.find("DIR"), 3, home);
        EXPECT_NE(std::string::npos, words(r.output).find(reason)) << r.output;
        EXPECT_EQ("", cached("Java_JAVAC_EXECUTABLE")) << "looked for javac in a JDK that is not 17";
        fs::remove_all(dir.file("build"));
    }
}

// [httphost] a build folder configured with another JDK 17 and then with the machine's: every JDK
// path in its cache is of the machine's JDK 17, none left of the other
TEST_F(JdkCheck, EveryJdkPathInTheCacheIsOfJavaHome) {
    const char* real = getenv("VORLA_JAVA_HOME");
    ASSERT_TRUE(real && *real) << "the test's environment names the build's JDK";
    const std::string other = fakeJdk("other", "17.0.9", "javac 17.0.9");
    const vt::ProcessResult first = configure(other);
    ASSERT_EQ(0, first.exitCode) << first.output;
    for (const char* name : JDK_PATHS) {
        EXPECT_EQ(0u, cached(name).find(other)) << name << " = " << cached(name);
    }

    const vt::ProcessResult second = configure(real);
    ASSERT_EQ(0, second.exitCode) << second.output;
    EXPECT_EQ(real, cached("JAVA_HOME"));
    const std::string jdk = fs::canonical(real).string() + "/";
    for (const char* name : JDK_PATHS) {
        const std::string path = cached(name);
        ASSERT_FALSE(path.empty()) << name;
        EXPECT_EQ(0u, fs::weakly_canonical(path).string().find(jdk)) << name << " = " << path;
    }
}

}  // namespace
