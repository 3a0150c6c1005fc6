// The embedded JVM of JVM test binaries: the jar on its class path, the reset hooks of the Java
// fakes, the JNI helpers, the signals left to the tests, and the end of the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ContainerJNI.h"
#include "vorla/testing/Testing.h"

using namespace vorla::testing;

namespace {

// Dotted form, as the callStatic helpers take it. The raw FindClass calls below need slashes
// instead. The probe keeps its value and its count of resets in static state, so tests in one
// process see what earlier ones left there.
const char* const kProbe = "com.norvane.vorla.testing.HarnessProbe";

// The text is taken into a C++ string before the local reference goes. Native code that was not
// entered from Java has no frame that frees such references on return, so the helpers here delete
// their own.
std::string probeValue() {
    jobject v = callStaticObject(kProbe, "value", "()Ljava/lang/String;");
    std::string s = stdString(v);
    jniEnv()->DeleteLocalRef(v);
    return s;
}

void setProbeValue(const std::string& value) {
    jstring s = javaString(value);
    callStaticVoid(kProbe, "setValue", "(Ljava/lang/String;)V", s);
    jniEnv()->DeleteLocalRef(s);
}

// In a child run of this binary (see the EndOfProcess tests), H3_CHILD names what the child does
// at its end: "hook" writes, from a before-destroy action, what the still living JVM answers;
// "hang" leaves a non-daemon Java thread so that the JVM cannot be destroyed; "fail" adds a
// failing test.
struct ChildMode {
    // Runs while the globals are initialised, before main, so the end-of-process actions and the
    // extra test are registered before any test starts. Without H3_CHILD, as in the parent run, it
    // does nothing.
    ChildMode() {
        const char* mode = getenv("H3_CHILD");
        if (mode == nullptr) return;
        std::string m(mode);
        if (m == "hook") {
            beforeJVMDestroy([] { writeOut("first registered, runs last\n"); });
            beforeJVMDestroy([] {
                // Asks Java for an answer, which works only while the JVM still lives. That is the
                // point being proved.
                writeOut("vm " + systemProperty("java.vm.name") + "\n");
                writeOut("resets " + std::to_string(callStaticInt(kProbe, "resets", "()I")) + "\n");
                // Takes the probe's count from 0 to 1 between the two lines written around it, so
                // the hooks of the fakes can still run at this late moment.
                callStaticVoid("com.norvane.vorla.testing.TestControl", "resetAll", "()V");
                writeOut("resets " + std::to_string(callStaticInt(kProbe, "resets", "()I")) + "\n");
            });
            // Registered last, so it runs first. The lines that the two earlier actions still
            // write show that a throwing action does not stop the rest.
            beforeJVMDestroy([] { throw std::runtime_error("an action that fails"); });
        } else if (m == "hang") {
            // The thread starts only at the end, after the tests have run normally. Destroying a
            // JVM waits for its non-daemon threads, so this one blocks it.
            beforeJVMDestroy([] { callStaticVoid(kProbe, "startNonDaemonThread", "()V"); });
        } else if (m == "fail") {
            ::testing::RegisterTest("ChildOnly", "Fails", nullptr, nullptr, __FILE__, __LINE__,
                                    []() -> ::testing::Test* {
                                        struct Failing : ::testing::Test {
                                            void TestBody() override { ADD_FAILURE() << "failing on purpose"; }
                                        };
                                        // The test framework owns the object it gets from the
                                        // factory and deletes it after the run.
                                        return new Failing;
                                    });
        }
    }
    // Opens, appends and closes on each call, so every line is in the file at once, in the order
    // the actions ran, however the process ends afterwards. runChild sets H3_CHILD_OUT together
    // with the mode.
    static void writeOut(const std::string& text) {
        std::ofstream out(getenv("H3_CHILD_OUT"), std::ios::app);
        out << text;
    }
} childMode;

ProcessResult runChild(const std::string& mode, const std::string& out, const std::string& filter) {
    // /proc/self/exe starts this same test binary again, wherever it lies. The JVM gets 1 second
    // to stop, while 60 seconds is the limit for the whole child.
    return runProcess({"/proc/self/exe", "--gtest_filter=" + filter},
                      {"H3_CHILD=" + mode, "H3_CHILD_OUT=" + out, "VORLA_JVM_DESTROY_SECONDS=1"}, 60);
}

}  // namespace

TEST(EmbeddedJVM, RunsWithTheApplicationJarOnItsClassPath) {
    // Fatal, unlike the checks below, because nothing after it can work without a JVM.
    ASSERT_NE(javaVM(), nullptr);
    EXPECT_EQ(Container::JVMScope::jvm(), javaVM()) << "the runtime is handed the same JVM";
    EXPECT_EQ(systemProperty("java.class.path"), jarPath());
    JNIEnv* env = jniEnv();
    for (const char* cls : {"com/norvane/vorla/testing/TestControl", "com/norvane/vorla/app/Phone",
                            "com/norvane/vorla/app/Main", "com/norvane/vorla/service/NativeComponents",
                            "com/norvane/vorla/service/httphost/HttpHostJNI"}) {
        jclass c = env->FindClass(cls);
        // The text after << is evaluated only on failure. It then also takes the pending
        // exception, which must be gone before the next FindClass.
        EXPECT_NE(c, nullptr) << cls << ": " << takeJavaException(env);
        if (c != nullptr) env->DeleteLocalRef(c);
    }
    EXPECT_EQ(systemProperty("java.specification.version"), "17");
}

TEST(EmbeddedJVM, ResetRunsEveryRegisteredHookOnce) {
    setProbeValue("filled by a test");
    EXPECT_EQ(probeValue(), "filled by a test");
    // The count is static and other tests reset too, so the checks use differences: with 4 here, 5
    // is expected after the first reset and 6 after the second.
    int before = callStaticInt(kProbe, "resets", "()I");
    // Registering the same hook again must not make it run twice.
    callStaticVoid(kProbe, "registerAgain", "()V");
    jstring prop = javaString("h3.counting");
    callStaticVoid(kProbe, "registerCountingHook", "(Ljava/lang/String;)V", prop);
    jniEnv()->DeleteLocalRef(prop);

    resetJavaFakes();
    // An empty value shows that the probe's own hook ran, and the count below that it ran once
    // although it was registered twice.
    EXPECT_EQ(probeValue(), "");
    EXPECT_EQ(callStaticInt(kProbe, "resets", "()I"), before + 1);
    EXPECT_EQ(systemProperty("h3.counting"), "1");
    // A second reset shows that hooks stay registered after they have run. The counting property
    // goes from 1 to 2, so the reset itself does not clear it.
    resetJavaFakes();
    EXPECT_EQ(callStaticInt(kProbe, "resets", "()I"), before + 2);
    EXPECT_EQ(systemProperty("h3.counting"), "2");
}

TEST(EmbeddedJVM, AFailingHookLetsTheOthersRunAndIsReported) {
    setProbeValue("x");
    jstring prop = javaString("h3.after-failure");
    callStaticVoid(kProbe, "registerCountingHook", "(Ljava/lang/String;)V", prop);
    jniEnv()->DeleteLocalRef(prop);
    // Arms a single failure: the next reset throws from the probe's hook and the one after that
    // succeeds, as the last line of the test checks.
    callStaticVoid(kProbe, "failNextReset", "()V");

    try {
        resetJavaFakes();
        // Records the failure without throwing, so the catch below does not swallow it.
        ADD_FAILURE() << "the failing hook was not reported";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("probe reset failed on request"), std::string::npos) << e.what();
    }
    // The Java exception has become a C++ one. If it were still pending in the JVM, the JNI calls
    // that follow would not be allowed.
    EXPECT_FALSE(jniEnv()->ExceptionCheck());
    EXPECT_EQ(systemProperty("h3.after-failure"), "1") << "the hook after the failing one ran";
    EXPECT_EQ(probeValue(), "");
    EXPECT_NO_THROW(resetJavaFakes());
}

TEST(EmbeddedJVM, HelpersReportMissingClassesMethodsAndJavaExceptions) {
    // The third row names a method that exists but with the wrong return type. JNI makes the
    // return type part of the signature, so the lookup fails as for an unknown name. In the last
    // row the lookup succeeds and the Java code itself throws.
    struct Case {
        const char* cls;
        const char* method;
        const char* signature;
        const char* expected;
    } cases[] = {
        {"com.norvane.vorla.NoSuchClass", "x", "()V", "com.norvane.vorla.NoSuchClass not found"},
        {kProbe, "noSuchMethod", "()V", "HarnessProbe.noSuchMethod()V not found"},
        {kProbe, "value", "()I", "HarnessProbe.value()I not found"},
        {"java.lang.Integer", "parseInt", "(Ljava/lang/String;)I", "NumberFormatException"},
    };
    for (const Case& c : cases) {
        try {
            // The parseInt row is the one that needs an argument and an int result. The others
            // fail at the lookup, so the void helper without arguments will do.
            if (std::string(c.signature) == "(Ljava/lang/String;)I") {
                jstring bad = javaString("not a number");
                callStaticInt(c.cls, c.method, c.signature, bad);
            } else {
                callStaticVoid(c.cls, c.method, c.signature);
            }
            ADD_FAILURE() << c.method << " did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        // Checked per row, since an exception left pending would spoil the next row and hide which
        // one left it.
        EXPECT_FALSE(jniEnv()->ExceptionCheck()) << c.method;
    }
    EXPECT_EQ(takeJavaException(jniEnv()), "");
}

TEST(EmbeddedJVM, TextCrossesBothWaysUnchanged) {
    // Accents take two bytes, the euro sign three and the emoji four. JNI's own modified UTF-8
    // writes the emoji as two surrogates and NUL as two bytes, so these texts would show a helper
    // that used it directly. The explicit length 6 keeps the text going past its NUL.
    const std::string texts[] = {"", "plain", "caf\xc3\xa9 \xe2\x82\xac", "emoji \xf0\x9f\x98\x80 end", std::string("nul\0in", 6)};
    for (const std::string& t : texts) {
        setProbeValue(t);
        EXPECT_EQ(probeValue(), t);
    }
    // A Java null reads as empty text, so a caller that must tell the two apart has to test the
    // reference first.
    EXPECT_EQ(stdString(nullptr), "");
}

TEST(EmbeddedJVM, StringArraysObjectsAndMethodsByName) {
    JNIEnv* env = jniEnv();
    const std::vector<std::string> texts = {"", "caf\xc3\xa9", "two words"};
    jobjectArray array = javaStrings(texts);
    ASSERT_EQ(3, env->GetArrayLength(array));
    // GetObjectArrayElement makes a new local reference on each round, hence the delete inside the
    // loop.
    for (jsize i = 0; i < 3; ++i) {
        jobject text = env->GetObjectArrayElement(array, i);
        EXPECT_EQ(texts[static_cast<size_t>(i)], stdString(text)) << i;
        env->DeleteLocalRef(text);
    }
    env->DeleteLocalRef(array);
    jobjectArray none = javaStrings({});
    EXPECT_EQ(0, env->GetArrayLength(none));
    env->DeleteLocalRef(none);

    // A recorder made by name answers what it was told, through its methods found by name.
    jobject recorder = newJavaObject("com/norvane/vorla/testing/FakeCalls");
    ASSERT_NE(nullptr, recorder) << takeJavaException(env);
    jmethodID lines = javaMethod(recorder, "lines", "()Ljava/lang/String;");
    ASSERT_NE(nullptr, lines);
    // A new recorder has been told nothing, so its joined lines are the empty string.
    jobject empty = env->CallObjectMethod(recorder, lines);
    EXPECT_EQ("", stdString(empty));
    env->DeleteLocalRef(empty);

    // Unlike the callStatic helpers, javaMethod and newJavaObject do not throw. They answer null
    // and leave the Java exception pending, so it has to be taken before the next JNI call, as
    // after each lookup here.
    EXPECT_EQ(nullptr, javaMethod(recorder, "lines", "()I"));
    EXPECT_NE(std::string::npos, takeJavaException(env).find("NoSuchMethodError"));
    EXPECT_EQ(nullptr, newJavaObject("com/norvane/vorla/NoSuchClass"));
    EXPECT_NE(std::string::npos, takeJavaException(env).find("NoClassDefFoundError"));
    EXPECT_EQ(nullptr, newJavaObject("java/lang/Integer"));  // no constructor without arguments
    EXPECT_NE(std::string::npos, takeJavaException(env).find("NoSuchMethodError"));
    env->DeleteLocalRef(recorder);
}

TEST(EmbeddedJVM, SystemPropertiesSetReadAndClear) {
    EXPECT_EQ(systemProperty("h3.unset", "fallback"), "fallback");
    setSystemProperty("h3.prop", "value one");
    EXPECT_EQ(systemProperty("h3.prop"), "value one");
    // Null removes the property instead of storing an empty text, so the fallback applies again on
    // the next line.
    setSystemProperty("h3.prop", nullptr);
    EXPECT_EQ(systemProperty("h3.prop", "gone"), "gone");
}

TEST(EmbeddedJVM, OtherThreadsAreAttachedAndDetachedAgain) {
    std::string name;
    int resets = -1;
    std::thread worker([&] {
        // Asking for the environment is what attaches this thread to the JVM. No explicit call is
        // needed.
        JNIEnv* env = jniEnv();
        EXPECT_EQ(jniEnv(), env) << "one attachment per thread";
        resets = callStaticInt(kProbe, "resets", "()I");
        name = systemProperty("java.vm.name");
        jstring n = javaString("test-thread");
        // Counts the Java threads of that name. The worker is attached under it, so while it runs
        // the answer is 1.
        int live = callStaticInt(kProbe, "threadsNamed", "(Ljava/lang/String;)I", n);
        env->DeleteLocalRef(n);
        EXPECT_EQ(live, 1);
    });
    // After the join the worker's writes to name and resets can be read without a lock, and its
    // detaching at thread end has happened, so the count below must be 0.
    worker.join();
    EXPECT_GE(resets, 0);
    EXPECT_FALSE(name.empty());
    jstring n = javaString("test-thread");
    EXPECT_EQ(callStaticInt(kProbe, "threadsNamed", "(Ljava/lang/String;)I", n), 0) << "the ended thread was detached";
    jniEnv()->DeleteLocalRef(n);
}

TEST(EmbeddedJVM, LeavesTerminationSignalsToTheTests) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old;
        // With a null new action the call just reads the current one and changes nothing.
        ASSERT_EQ(sigaction(sig, nullptr, &old), 0);
        // SA_SIGINFO tells which member of the handler union is in use, so it is looked at before
        // sa_handler. An ignored signal counts as not handled, since a parent process may have
        // passed that on.
        bool handled = (old.sa_flags & SA_SIGINFO) ? true : (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
        EXPECT_FALSE(handled) << "the JVM installed a handler for signal " << sig;
    }
}

TEST(EndOfProcess, ActionsRunBeforeTheJVMIsDestroyedLatestFirst) {
    TempDir t;
    std::string out = t.file("child.txt");
    // The chosen test does not touch the probe, so the child's count still stands at 0 when the
    // action prints it.
    ProcessResult r = runChild("hook", out, "EmbeddedJVM.SystemPropertiesSetReadAndClear");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("an action that fails"), std::string::npos) << r.output;
    std::string written = t.readFile("child.txt");
    // The action that fails runs first but writes nothing, so the file starts with the line of the
    // second one.
    EXPECT_EQ(written.find("vm OpenJDK"), 0u) << written;
    EXPECT_NE(written.find("resets 0\nresets 1\n"), std::string::npos) << written;
    // 28 is the length of that line with its newline: it must be the very last thing written.
    EXPECT_EQ(written.substr(written.size() - 28), "first registered, runs last\n") << written;
}

TEST(EndOfProcess, ExitStatusIsTheTestsResult) {
    TempDir t;
    // The filter matches just the test that the child registers for itself, so its failure alone
    // decides the exit status.
    ProcessResult failing = runChild("fail", t.file("out"), "ChildOnly.*");
    EXPECT_EQ(failing.exitCode, 1) << failing.output;
    EXPECT_NE(failing.output.find("failing on purpose"), std::string::npos) << failing.output;
}

TEST(EndOfProcess, AJVMThatCannotBeDestroyedDoesNotHangTheProcess) {
    TempDir t;
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = runChild("hang", t.file("out"), "EmbeddedJVM.SystemPropertiesSetReadAndClear");
    EXPECT_FALSE(r.timedOut);
    // Giving up on the JVM leaves the exit status as the tests made it. The message below is the
    // trace of what happened.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("did not stop within 1 s"), std::string::npos) << r.output;
    // Well under the 60 seconds after which runChild would kill the child, so passing means that
    // the child ended by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}
