// The main of JVM test binaries: one real JVM per process, with the application's jar on its class
// path, handed to the runtime before the tests run.
//
// -Xrs keeps the JVM from installing handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT, so tests of
// code that installs its own handlers (the FastCGI container) get those signals. The JVM is
// destroyed at the end; if that does not finish in time (a test left a non-daemon Java thread
// running) within VORLA_JVM_DESTROY_SECONDS (10), the process ends with the tests' result anyway. VORLA_JVM_OPTIONS adds options
// (space-separated), for example -Xcheck:jni when hunting a JNI fault. The JVM names files in UTF-8
// whatever locale the tests were started in.
#include <gtest/gtest.h>
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ContainerJNI.h"
#include "vorla/testing/Testing.h"
#include "vorla/testing/Utf8Names.h"

namespace {

// How long DestroyJavaVM may take; VORLA_JVM_DESTROY_SECONDS changes it.
int destroySeconds() {
    const char* v = getenv("VORLA_JVM_DESTROY_SECONDS");
    int n = v != nullptr ? atoi(v) : 0;
    return n > 0 ? n : 10;
}

bool listingOnly() {
    return ::testing::GTEST_FLAG(list_tests);
}

JavaVM* createJVM() {
    vorla::testing::useUtf8Names();
    std::vector<std::string> texts;
    texts.push_back("-Djava.class.path=" + vorla::testing::jarPath());
    texts.push_back("-Xss2m");
    texts.push_back("-Xrs");
    texts.push_back("-Xmx256m");
    texts.push_back("-XX:+UseSerialGC");
    texts.push_back("-XX:TieredStopAtLevel=1");
    texts.push_back("-XX:-UsePerfData");
    texts.push_back("-Djava.awt.headless=true");
    if (const char* extra = getenv("VORLA_JVM_OPTIONS")) {
        std::istringstream in(extra);
        std::string option;
        while (in >> option) texts.push_back(option);
    }
    std::vector<JavaVMOption> options(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        options[i].optionString = const_cast<char*>(texts[i].c_str());
        options[i].extraInfo = nullptr;
    }
    JavaVMInitArgs args;
    args.version = JNI_VERSION_1_8;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = JNI_FALSE;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    jint rc = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
    if (rc != JNI_OK) {
        fprintf(stderr, "JNI_CreateJavaVM failed (%d) with class path %s\n", static_cast<int>(rc),
                vorla::testing::jarPath().c_str());
        return nullptr;
    }
    return vm;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (listingOnly()) return RUN_ALL_TESTS();

    JavaVM* vm = createJVM();
    if (vm == nullptr) return 1;
    vorla::testing::detail::setJVM(vm);
    Container::JVMScope::setJVM(vm);

    int result = RUN_ALL_TESTS();
    fflush(stdout);

    vorla::testing::detail::runBeforeJVMDestroy();
    Container::JVMScope::shutdown();

    std::atomic<bool> destroyed(false);
    const int seconds = destroySeconds();
    std::thread watchdog([&destroyed, result, seconds]() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!destroyed.load()) {
            if (std::chrono::steady_clock::now() > until) {
                fprintf(stderr, "The JVM did not stop within %d s (a non-daemon Java thread still runs); exiting.\n",
                        seconds);
                fflush(stderr);
                _exit(result);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    vm->DestroyJavaVM();
    destroyed.store(true);
    watchdog.join();
    vorla::testing::detail::setJVM(nullptr);
    return result;
}
