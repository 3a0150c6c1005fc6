// JNI helpers against a real JVM with the application's jar: class references and natives made
// before the VM existed, text through UTF-16, thread attachment, local frames, exceptions.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ContainerJNI.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;
using Container::JVMScope;

namespace {

// Runs the JNI helpers against a live VM, with a Java probe class for calls in both directions.
// Globals built during static initialization, before the VM is known, queue work whose outcome the
// first tests inspect. Later tests open a JVMScope on the test thread or a new one, call Java, and
// look at the references and pending exceptions that come back. probeClass is shared by the
// natives and most tests, and must be declared before the natives that take it. The class loader
// test changes process-wide state and sets it back to null at its end.
const char* kProbe = "com.norvane.vorla.testing.RuntimeProbe";

// ---------------------------------------------------------------- made before main, so before setJVM

jstring JNICALL nativeEcho(JNIEnv* env, jclass, jstring text) {
    // The explicit template argument is needed because a bare nullptr would not deduce to jstring.
    // That nullptr is what Java gets if the body throws.
    return Container::nativeBoundary<jstring>(env, nullptr, [&] {
        JVMScope scope(env);
        return scope.makejstring("<" + scope.makestdstring(text) + ">");
    });
}
// The order of the arguments shows in the result: 3 and 4 give 34, swapped they would give 43.
jint JNICALL nativeCombineInt(JNIEnv*, jclass, jint a, jint b) { return a * 10 + b; }
// The factor differs from the int overload's, so binding the wrong one shows: 3 and 5 give 305
// here and would give 35 there.
jlong JNICALL nativeCombineLong(JNIEnv*, jclass, jlong a, jlong b) { return a * 100 + b; }
void JNICALL nativeFail(JNIEnv* env, jclass, jstring message) {
    // The C++ error must not unwind into the VM's frames, so the boundary turns it into a pending
    // Java exception.
    Container::nativeBoundaryVoid(env, [&] {
        JVMScope scope(env);
        Container::raiseError(scope.makestdstring(message).c_str());
    });
}
// Used only for registrations that must fail or be withdrawn, so the body has nothing to do.
void JNICALL nativeNothing(JNIEnv*, jclass) {}

// Starts as true, the failing value, so the test also fails if StaticSetUp never ran.
bool g_vmKnownAtStaticInit = true;
// Globals of one source file are built from top to bottom and destroyed in reverse, so the natives
// below find this reference built and are gone before it is.
Container::JNIClassGlobalReference probeClass(kProbe);
Container::JNINativeMethod echoNative(probeClass, "echo", "(Ljava/lang/String;)Ljava/lang/String;",
                                      reinterpret_cast<void*>(&nativeEcho));
// Shares the Java name "combine" with the next native; only the signature tells the two apart.
Container::JNINativeMethod combineIntNative(probeClass, "combine", "(II)I", reinterpret_cast<void*>(&nativeCombineInt));
Container::JNINativeMethod combineLongNative(probeClass, "combine", "(JJ)J",
                                             reinterpret_cast<void*>(&nativeCombineLong));
Container::JNINativeMethod failNative(probeClass, "fail", "(Ljava/lang/String;)V", reinterpret_cast<void*>(&nativeFail));
// No such method on the class, and no such class: both fail cleanly.
Container::JNINativeMethod wrongSignature(probeClass, "echo", "(I)I", reinterpret_cast<void*>(&nativeNothing));
Container::JNIClassGlobalReference missingClass("com.norvane.vorla.testing.NoSuchProbe");
// Has no class to register on once the VM comes, so registered() stays false.
Container::JNINativeMethod onMissingClass(missingClass, "nothing", "()V", reinterpret_cast<void*>(&nativeNothing));

// The vector is built on first use, so an action may append to it no matter how early it runs.
std::vector<int>& deferredOrder() {
    static std::vector<int> order;
    return order;
}

// A class reference and a native made and destroyed again before setJVM (a library unloaded
// before the VM came): their actions must be gone. The storage is then filled with a pattern
// that any late action would overwrite.
alignas(Container::JNIClassGlobalReference) unsigned char g_goneStorage[sizeof(Container::JNIClassGlobalReference)];
unsigned char g_goneNativeStorage[sizeof(Container::JNINativeMethod)];

// Its one instance is a global, so the constructor runs during static initialization, after the
// objects declared above it.
struct StaticSetUp {
    StaticSetUp() {
        // Must be recorded here: by the time a test body runs, the VM is known and the answer
        // would differ.
        g_vmKnownAtStaticInit = JVMScope::jvm() != nullptr;
        // A positive number means the action got an environment, a negative one that it got null.
        // The numbers also record the order of registration.
        JVMScope::whenJVMReady([](JNIEnv* env) { deferredOrder().push_back(env != nullptr ? 1 : -1); });
        JVMScope::whenJVMReady([](JNIEnv* env) { deferredOrder().push_back(env != nullptr ? 2 : -2); });

        // Placement new allows destruction at a chosen moment while the storage stays readable for
        // the later check.
        auto* gone = new (g_goneStorage) Container::JNIClassGlobalReference(kProbe);
        auto* goneNative = new (g_goneNativeStorage)
            Container::JNINativeMethod(*gone, "echo", "(Ljava/lang/String;)Ljava/lang/String;",
                                       reinterpret_cast<void*>(&nativeNothing));
        // The native was built from *gone, so it is destroyed first, in the reverse order of
        // construction.
        goneNative->~JNINativeMethod();
        gone->~JNIClassGlobalReference();
        memset(g_goneStorage, 0xA5, sizeof g_goneStorage);
        memset(g_goneNativeStorage, 0xA5, sizeof g_goneNativeStorage);
    }
} g_staticSetUp;

// Stops at the first byte that differs; a length of zero gives true.
bool allBytes(const unsigned char* p, size_t n, unsigned char v) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != v) return false;
    return true;
}

// Takes the text from UTF-8 to Java, through the native echo and back, so "x" returns as "<x>".
std::string callEcho(const std::string& text) {
    jstring in = vt::javaString(text);
    jobject out = vt::callStaticObject(kProbe, "callEcho", "(Ljava/lang/String;)Ljava/lang/String;", in);
    std::string r = vt::stdString(out);
    JNIEnv* env = vt::jniEnv();
    // No JVMScope surrounds this helper, so no frame is popped and the references are released by
    // hand. A call that gave no object leaves nothing to release in out.
    env->DeleteLocalRef(in);
    if (out) env->DeleteLocalRef(out);
    return r;
}

// ---------------------------------------------------------------- tests

TEST(JNIDeferredTest, ClassReferenceAndNativesMadeBeforeTheVMWorkAfterIt) {
    EXPECT_FALSE(g_vmKnownAtStaticInit) << "the statics must have been made before setJVM";
    ASSERT_NE(nullptr, probeClass.cls());
    EXPECT_EQ(kProbe, probeClass.name());
    JNIEnv* env = vt::jniEnv();
    // The type matters because a local reference would end with its frame and be useless on other
    // threads.
    EXPECT_EQ(JNIGlobalRefType, env->GetObjectRefType(probeClass.cls()));
    EXPECT_TRUE(echoNative.registered());
    EXPECT_TRUE(combineIntNative.registered());
    EXPECT_TRUE(combineLongNative.registered());
    EXPECT_TRUE(failNative.registered());
    // Java calls the natives, which hand the text through C++.
    EXPECT_EQ("<caf\xc3\xa9 \xf0\x9f\x98\x80>", callEcho("caf\xc3\xa9 \xf0\x9f\x98\x80"));
    EXPECT_EQ(34, vt::callStaticInt(kProbe, "callCombine", "(II)I", 3, 4));
    jclass cls = probeClass.cls();
    jmethodID combineLong = env->GetStaticMethodID(cls, "callCombine", "(JJ)J");
    ASSERT_NE(nullptr, combineLong);
    // The casts are needed because the arguments are variadic: JNI reads two 64-bit values, and
    // plain int literals would pass the wrong type. The result, 3 * 100 + 5 = 305, shows that the
    // long overload was bound.
    EXPECT_EQ(305, env->CallStaticLongMethod(cls, combineLong, static_cast<jlong>(3), static_cast<jlong>(5)));
    EXPECT_FALSE(env->ExceptionCheck());
}

TEST(JNIDeferredTest, FailedRegistrationsAreReportedAndLeaveNoPendingException) {
    EXPECT_FALSE(wrongSignature.registered());
    EXPECT_EQ(nullptr, missingClass.cls());
    EXPECT_FALSE(onMissingClass.registered());
    // A failed class or method lookup in JNI raises a Java error. Left pending, it would forbid
    // most later JNI calls on this thread.
    EXPECT_FALSE(vt::jniEnv()->ExceptionCheck());
}

TEST(JNIDeferredTest, DeferredActionsRanInOrderAndDestroyedOnesNever) {
    // Exactly two entries mean that neither action was lost or ran twice; a null environment would
    // show as -1 or -2.
    EXPECT_EQ((std::vector<int>{1, 2}), deferredOrder());
    EXPECT_TRUE(allBytes(g_goneStorage, sizeof g_goneStorage, 0xA5)) << "a destroyed class reference was resolved";
    EXPECT_TRUE(allBytes(g_goneNativeStorage, sizeof g_goneNativeStorage, 0xA5)) << "a destroyed native ran";
    // Once the VM is known, an action runs at once, on the caller's thread.
    int ran = 0;
    // Capturing a local by reference relies on the action running before whenJVMReady returns.
    JVMScope::whenJVMReady([&ran](JNIEnv* env) { ran = env != nullptr ? 1 : -1; });
    EXPECT_EQ(1, ran);
}

TEST(JNIDeferredTest, ClassReferenceMadeWhenTheVMIsKnownResolvesAtOnce) {
    Container::JNIClassGlobalReference now("java.util.ArrayList");
    ASSERT_NE(nullptr, now.cls());
    JNIEnv* env = vt::jniEnv();
    jclass expected = env->FindClass("java/util/ArrayList");
    // Two references to one object may have different handle values, so they are compared by the
    // VM and not with ==.
    EXPECT_TRUE(env->IsSameObject(expected, now.cls()));
    env->DeleteLocalRef(expected);
}

// The error crosses twice: the native throws in C++, the boundary makes it a Java exception, and
// callFail hands its text back as a string. The byte 0xFF is not UTF-8 and returns as U+FFFD,
// which is EF BF BD.
TEST(JNINativeTest, NativeErrorBecomesAJavaRuntimeException) {
    jstring msg = vt::javaString("refused: \xff bad byte");
    jobject r = vt::callStaticObject(kProbe, "callFail", "(Ljava/lang/String;)Ljava/lang/String;", msg);
    EXPECT_EQ("java.lang.RuntimeException: refused: \xef\xbf\xbd bad byte", vt::stdString(r));
}

// Whatever a native's body throws stops at the boundary as a RuntimeException and the fallback
// result, and an exception Java has pending already is kept.
TEST(JNINativeTest, AnyThrownValueStopsAtTheBoundary) {
    // Has no std::exception base, so only a catch-all handler can stop it.
    struct NotAnException {
        int code;
    };
    JVMScope scope;
    ASSERT_TRUE(scope.valid());
    JNIEnv* env = scope.env();
    // The first three values give the boundary no what() to read, so they share one fixed message,
    // and even the thrown text pointer is not quoted. The last two carry their own text.
    struct Case {
        const char* what;
        std::function<void()> body;
        const char* expected;
    } cases[] = {
        {"an int", [] { throw 42; }, "java.lang.RuntimeException: native failure"},
        {"a plain struct", [] { throw NotAnException{7}; }, "java.lang.RuntimeException: native failure"},
        {"a text pointer", [] { throw "text"; }, "java.lang.RuntimeException: native failure"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, "java.lang.RuntimeException: std::bad_alloc"},
        {"the runtime's error", [] { Container::raiseError("raised %d", 3); }, "java.lang.RuntimeException: raised 3"},
    };
    for (const Case& c : cases) {
        // The body returns 1 and the fallback is -7, so the result tells whether the fallback was
        // used.
        const jint result = Container::nativeBoundary(env, static_cast<jint>(-7), [&]() -> jint {
            c.body();
            return 1;
        });
        EXPECT_EQ(-7, result) << c.what;
        // Besides returning the exception, this clears it, so the next boundary call starts with
        // none pending.
        jthrowable t = scope.exception();
        ASSERT_NE(nullptr, t) << c.what;
        EXPECT_EQ(c.expected, JVMScope::describe(env, t)) << c.what;

        Container::nativeBoundaryVoid(env, [&] { c.body(); });
        t = scope.exception();
        ASSERT_NE(nullptr, t) << c.what;
        EXPECT_EQ(c.expected, JVMScope::describe(env, t)) << c.what;
    }
    // A body that threw after Java's own exception was raised leaves that one in place.
    Container::nativeBoundaryVoid(env, [&] {
        // This only marks the Java exception as pending; C++ carries on and reaches the throw, so
        // the boundary meets both at once.
        Container::throwJavaException(env, "java/lang/IllegalArgumentException", "first");
        throw 1;
    });
    jthrowable t = scope.exception();
    ASSERT_NE(nullptr, t);
    EXPECT_EQ("java.lang.IllegalArgumentException: first", JVMScope::describe(env, t));
    // A body that returns normally is untouched.
    EXPECT_EQ(5, Container::nativeBoundary(env, static_cast<jint>(-7), [] { return static_cast<jint>(5); }));
    EXPECT_EQ(nullptr, scope.exception());
}

TEST(JNIStringTest, TextCrossesThroughUtf16) {
    JVMScope scope;
    ASSERT_TRUE(scope.valid());
    JNIEnv* env = scope.env();
    jclass cls = probeClass.cls();
    jmethodID length = env->GetStaticMethodID(cls, "utf16Length", "(Ljava/lang/String;)I");
    jmethodID codePoint = env->GetStaticMethodID(cls, "codePointAt", "(Ljava/lang/String;I)I");
    ASSERT_TRUE(length && codePoint);

    std::string text = "a\xf0\x9f\x98\x80\xc3\xa9\xe2\x82\xac";  // a, emoji, e-acute, euro
    jstring j = scope.makejstring(text);
    ASSERT_NE(nullptr, j);
    // Java counts UTF-16 units: one for a, two for the emoji, one each for e-acute and euro, which
    // makes 5 from 10 bytes of UTF-8.
    EXPECT_EQ(5, env->CallStaticIntMethod(cls, length, j)) << "the emoji is a surrogate pair";
    // Index 1 is the first half of the pair, and the whole code point is read from there. The next
    // character is therefore at index 3, not 2.
    EXPECT_EQ(0x1F600, env->CallStaticIntMethod(cls, codePoint, j, 1));
    EXPECT_EQ(0xE9, env->CallStaticIntMethod(cls, codePoint, j, 3));
    EXPECT_EQ(text, scope.makestdstring(j));

    // The length must be given, since building from the literal alone would stop at the zero and
    // keep only "x".
    std::string withNul("x\0y", 3);
    jstring n = scope.makejstring(withNul);
    EXPECT_EQ(3, env->CallStaticIntMethod(cls, length, n));
    EXPECT_EQ(withNul, scope.makestdstring(n));
    // Null gives an empty string, so a caller that must tell null from empty has to check the
    // reference first.
    EXPECT_EQ("", scope.makestdstring(nullptr));
    EXPECT_EQ("", JVMScope::toStdString(env, nullptr));
    EXPECT_EQ("", scope.makestdstring(scope.makejstring("")));
    EXPECT_FALSE(env->ExceptionCheck());
}

TEST(JNIStringTest, InvalidUtf8BecomesReplacementCharacters) {
    JVMScope scope;
    ASSERT_TRUE(scope.valid());
    const std::string R = "\xef\xbf\xbd";
    // A sequence that starts well but is cut short gives one replacement: F0 9F 98 gives one. A
    // sequence whose second byte is already impossible gives one for each byte: A0 cannot follow
    // ED, so ED A0 80 gives three.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"\xff", R},
        {"a\xc3", "a" + R},                        // cut short
        {"\xc3(", R + "("},                        // bad continuation
        {"\xc0\xaf", R + R},                       // overlong
        {"\xed\xa0\x80", R + R + R},               // an encoded surrogate
        {"\xf0\x9f\x98", R},                       // emoji cut short
        {"\xf4\x90\x80\x80", R + R + R + R},       // beyond U+10FFFF
        {"\x80\x80", R + R},                       // lone continuations
        {"ok\xe2\x82\xac\xe2\x82", "ok\xe2\x82\xac" + R},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, scope.makestdstring(scope.makejstring(c.in))) << c.out;
    // A lone surrogate coming from Java becomes one replacement character.
    jobject lone = vt::callStaticObject(kProbe, "loneSurrogate", "()Ljava/lang/String;");
    // A Java string may hold half a surrogate pair, which has no UTF-8 form; the characters on
    // both sides of it survive.
    EXPECT_EQ("a" + R + "b", scope.makestdstring(static_cast<jstring>(lone)));
}

TEST(JNIClassTest, FindClassByDottedNameOrNullWithoutPendingException) {
    JVMScope scope;
    ASSERT_TRUE(scope.valid());
    JNIEnv* env = scope.env();
    // Takes the dotted name, while JNI's own FindClass needs slashes, as in the comparison below.
    jclass s = JVMScope::findClass(env, "java.lang.String");
    ASSERT_NE(nullptr, s);
    jclass expected = env->FindClass("java/lang/String");
    EXPECT_TRUE(env->IsSameObject(expected, s));

    // A failed lookup returns null and leaves no exception, so the log is where the missing name
    // shows.
    vt::LogCapture capture;
    EXPECT_EQ(nullptr, JVMScope::findClass(env, "com.norvane.vorla.NoSuchClass"));
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_TRUE(capture.contains("com.norvane.vorla.NoSuchClass")) << capture.dump();
    EXPECT_EQ(nullptr, JVMScope::findClass(env, nullptr));
    EXPECT_EQ(nullptr, JVMScope::findClass(nullptr, "java.lang.String"));
}

TEST(JNIClassTest, ClassLoaderIsUsedOnceSet) {
    JVMScope scope;
    ASSERT_TRUE(scope.valid());
    JNIEnv* env = scope.env();
    jclass loaderClass = env->FindClass("java/lang/ClassLoader");
    jmethodID system = env->GetStaticMethodID(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
    jobject loader = env->CallStaticObjectMethod(loaderClass, system);
    ASSERT_NE(nullptr, loader);
    // The loader is shared by the whole process, so it affects every later lookup until it is
    // reset.
    JVMScope::setClassLoader(loader);
    env->DeleteLocalRef(loader);  // the runtime keeps its own reference

    jclass probe = JVMScope::findClass(env, kProbe);
    ASSERT_NE(nullptr, probe);
    // A class is identified by its name and its loader together. The same object here means that
    // this path gives the class the natives were registered on.
    EXPECT_TRUE(env->IsSameObject(probe, probeClass.cls()));
    vt::LogCapture capture;
    EXPECT_EQ(nullptr, JVMScope::findClass(env, "com.norvane.vorla.NoSuchClass"));
    EXPECT_FALSE(env->ExceptionCheck());
    // loadClass throws ClassNotFoundException, whereas FindClass raises NoClassDefFoundError, so
    // the logged name shows which path answered.
    EXPECT_TRUE(capture.contains("ClassNotFoundException")) << "the loader's answer: " << capture.dump();
    Container::JNIClassGlobalReference viaLoader("com.norvane.vorla.testing.HarnessProbe");
    EXPECT_NE(nullptr, viaLoader.cls());
    // Removes the loader again; the lookup that follows shows that names still resolve without
    // one.
    JVMScope::setClassLoader(nullptr);
    EXPECT_NE(nullptr, JVMScope::findClass(env, kProbe));
}

TEST(JVMScopeTest, NativeThreadAttachesCallsJavaAndIsDetachedWhenItEnds) {
    JNIEnv* mainEnv = vt::jniEnv();
    jclass threadClass = mainEnv->FindClass("java/lang/Thread");
    jmethodID activeCount = mainEnv->GetStaticMethodID(threadClass, "activeCount", "()I");
    // The baseline: an attached native thread adds one to this count, and the count must drop back
    // once it is detached.
    jint before = mainEnv->CallStaticIntMethod(threadClass, activeCount);

    std::string greeting;
    // Both flags start with the value the checks refuse, so a thread that returns early cannot
    // pass.
    bool attachedBefore = true, attachedAfterScope = false;
    jint during = 0;
    std::thread t([&] {
        JavaVM* vm = JVMScope::jvm();
        JNIEnv* probe = nullptr;
        // GetEnv only asks and does not attach, so the question leaves the thread's state as it
        // was.
        attachedBefore = vm->GetEnv(reinterpret_cast<void**>(&probe), JNI_VERSION_1_6) == JNI_OK;
        {
            JVMScope scope;
            // Leaves the greeting empty, which fails the check after the join.
            if (!scope.valid()) return;
            // A global reference works on every thread; a local one made on the main thread could
            // not be used here.
            jclass cls = probeClass.cls();
            jmethodID greet = scope->GetStaticMethodID(cls, "greet", "(Ljava/lang/String;)Ljava/lang/String;");
            jstring name = scope.makejstring("w\xc3\xb6rld");
            greeting = scope.makestdstring(static_cast<jstring>(scope->CallStaticObjectMethod(cls, greet, name)));
            jclass tc = scope->FindClass("java/lang/Thread");
            during = scope->CallStaticIntMethod(tc, scope->GetStaticMethodID(tc, "activeCount", "()I"));
            {
                JVMScope inner;  // nests without detaching
                EXPECT_TRUE(inner.valid());
            }
            // Asked after the inner scope has ended, so it shows that the nested scope did not
            // detach the thread under the outer one.
            EXPECT_EQ(JNI_OK, vm->GetEnv(reinterpret_cast<void**>(&probe), JNI_VERSION_1_6));
        }
        // Attached for the thread's life, not per scope.
        attachedAfterScope = vm->GetEnv(reinterpret_cast<void**>(&probe), JNI_VERSION_1_6) == JNI_OK;
    });
    // The plain variables above are written by the other thread and need no lock, because they are
    // read only after this join.
    t.join();
    EXPECT_FALSE(attachedBefore);
    EXPECT_EQ("hello w\xc3\xb6rld", greeting);
    EXPECT_TRUE(attachedAfterScope);
    EXPECT_EQ(before + 1, during);
    // The VM's count is polled for up to five seconds, so one that settles a little late does not
    // fail the test.
    EXPECT_TRUE(vt::waitUntil([&] { return mainEnv->CallStaticIntMethod(threadClass, activeCount) == before; }, 5.0))
        << "the ended thread was not detached";
}

TEST(JVMScopeTest, EachScopeFreesItsLocalReferences) {
    // On a long-lived attached thread, 100000 strings, and 512 arrays of 1 MiB against a 256 MiB
    // heap: arrays still referenced from a frame that never popped would run the heap out.
    bool ok = true;
    std::string failure;
    // Both loops share one thread, so it stays attached between scopes and only the popped frames
    // can free the references.
    std::thread t([&] {
        for (int i = 0; i < 100000 && ok; ++i) {
            JVMScope scope;
            jstring s = scope.makejstring("item");
            if (!s) ok = false;
        }
        for (int i = 0; i < 512 && ok; ++i) {
            JVMScope scope;
            // Each array is 1 << 20 bytes, so the 512 together need 512 MiB, twice the heap.
            jbyteArray big = scope->NewByteArray(1 << 20);
            // When the heap is full, NewByteArray returns null and leaves an OutOfMemoryError
            // pending. Its text is kept for the message after the join.
            if (!big || scope->ExceptionCheck()) {
                failure = JVMScope::describe(scope.env(), scope.exception());
                ok = false;
            }
        }
    });
    t.join();
    EXPECT_TRUE(ok) << failure;
}

TEST(JVMScopeTest, PopFrameKeepsOneReferenceForTheOuterFrame) {
    JVMScope outer;
    ASSERT_TRUE(outer.valid());
    jstring before = outer.makejstring("outer");
    jobject kept;
    {
        JVMScope inner;
        jstring made = inner.makejstring("kept");
        // Pops the inner frame and returns a new reference in the outer one. The old handle in
        // made is dead from here on.
        kept = inner.popFrame(made);
        // A second call must not pop again, or it would take the outer frame and the references
        // made there.
        EXPECT_EQ(nullptr, inner.popFrame(nullptr)) << "already popped";
    }
    ASSERT_NE(nullptr, kept);
    // Still a local reference, so it lasts no longer than the outer frame.
    EXPECT_EQ(JNILocalRefType, outer->GetObjectRefType(kept));
    EXPECT_EQ("kept", outer.makestdstring(static_cast<jstring>(kept)));
    EXPECT_EQ("outer", outer.makestdstring(before)) << "the inner scope popped only its own frame";
}

TEST(JVMScopeTest, ExceptionReturnsAndClears) {
    JVMScope scope;
    ASSERT_TRUE(scope.valid());
    EXPECT_EQ(nullptr, scope.exception());
    jmethodID thrower = scope->GetStaticMethodID(probeClass.cls(), "throwIllegalState", "(Ljava/lang/String;)V");
    scope->CallStaticVoidMethod(probeClass.cls(), thrower, scope.makejstring("on purpose"));
    // describe() leaves the pending exception alone.
    jthrowable peek = scope->ExceptionOccurred();
    // Reading an exception's text needs calls into Java, which JNI forbids while an exception is
    // pending. The check that follows makes sure it is pending again afterwards.
    EXPECT_NE(std::string::npos, JVMScope::describe(scope.env(), peek).find("on purpose"));
    EXPECT_TRUE(scope->ExceptionCheck());
    // Takes the exception over: it is returned and cleared in one step, so a second call gives
    // null.
    jthrowable t = scope.exception();
    ASSERT_NE(nullptr, t);
    EXPECT_FALSE(scope->ExceptionCheck());
    jclass ise = scope->FindClass("java/lang/IllegalStateException");
    EXPECT_TRUE(scope->IsInstanceOf(t, ise));
    EXPECT_EQ("java.lang.IllegalStateException: on purpose", JVMScope::describe(scope.env(), t));
    EXPECT_EQ(nullptr, scope.exception());
}

TEST(JNIExceptionTest, ThrowJavaExceptionOfTheNamedClassOrRuntimeException) {
    JVMScope scope;
    ASSERT_TRUE(scope.valid());
    // The class name may use slashes or dots. An unknown class falls back to RuntimeException and
    // keeps the message, so the error is not lost.
    struct Case {
        const char* cls;
        const char* expected;
    } cases[] = {{"java/lang/IllegalArgumentException", "java.lang.IllegalArgumentException: bad \xef\xbf\xbd"},
                 {"java.lang.IndexOutOfBoundsException", "java.lang.IndexOutOfBoundsException: bad \xef\xbf\xbd"},
                 {"com/norvane/NoSuchException", "java.lang.RuntimeException: bad \xef\xbf\xbd"}};
    for (const auto& c : cases) {
        // The message ends in a cut-off sequence, C3 with nothing after it, which becomes one
        // U+FFFD.
        Container::throwJavaException(scope.env(), c.cls, "bad \xc3");
        jthrowable t = scope.exception();
        ASSERT_NE(nullptr, t) << c.cls;
        EXPECT_EQ(c.expected, JVMScope::describe(scope.env(), t));
    }
}

TEST(JNIMonitorTest, SynchronizedHoldsTheMonitorWhileItLives) {
    JVMScope scope;
    ASSERT_TRUE(scope.valid());
    jclass cls = probeClass.cls();
    jobject local = scope->CallStaticObjectMethod(cls, scope->GetStaticMethodID(cls, "lock", "()Ljava/lang/Object;"));
    // Local references belong to the thread that made them, so the object both threads lock needs
    // a global one.
    Container::JNIGlobalReference lock(local);  // shared with another thread
    jmethodID holds = scope->GetStaticMethodID(cls, "holdsLock", "(Ljava/lang/Object;)Z");
    EXPECT_FALSE(scope->CallStaticBooleanMethod(cls, holds, lock.ref));
    std::atomic<bool> otherGotIt(false);
    std::atomic<jobject> otherThread(nullptr);
    // Declared outside the block because the join must come after the monitor is released. Joining
    // inside would wait forever for a thread that waits for this one.
    std::thread other;
    {
        Container::JNISynchronized sync(scope.env(), lock.ref);
        EXPECT_TRUE(scope->CallStaticBooleanMethod(cls, holds, lock.ref));
        other = std::thread([&] {
            JVMScope s;
            jclass threadClass = s->FindClass("java/lang/Thread");
            jobject me = s->CallStaticObjectMethod(
                threadClass, s->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;"));
            // Published before the thread blocks, and as a global reference, so the main thread
            // can ask for its state.
            otherThread = s->NewGlobalRef(me);
            // Blocks here until the main thread's sync ends, so the flag below cannot become true
            // before that.
            Container::JNISynchronized wait(s.env(), lock.ref);
            otherGotIt = true;
        });
        // The VM itself says when the other thread waits for the monitor.
        auto blocked = [&] {
            // Null until the other thread has published itself; the poll then simply tries again.
            jobject t = otherThread.load();
            if (!t) return false;
            jclass threadClass = scope->GetObjectClass(t);
            jobject state = scope->CallObjectMethod(
                t, scope->GetMethodID(threadClass, "getState", "()Ljava/lang/Thread$State;"));
            jclass stateClass = scope->GetObjectClass(state);
            jobject name = scope->CallObjectMethod(state, scope->GetMethodID(stateClass, "name", "()Ljava/lang/String;"));
            // BLOCKED is the Java thread state for waiting to enter a monitor; sleeping or parked
            // threads report other states.
            const bool isBlocked = scope.makestdstring(static_cast<jstring>(name)) == "BLOCKED";
            // The poll runs many times inside one scope, whose frame is not popped in between, so
            // each round deletes its own references.
            scope->DeleteLocalRef(name);
            scope->DeleteLocalRef(stateClass);
            scope->DeleteLocalRef(state);
            scope->DeleteLocalRef(threadClass);
            return isBlocked;
        };
        // Without this wait, the flag checked next could be false merely because the other thread
        // had not started.
        EXPECT_TRUE(vt::waitUntil(blocked, 20.0)) << "the other thread never came to the monitor";
        EXPECT_FALSE(otherGotIt.load()) << "another thread must wait for the monitor";
    }
    EXPECT_FALSE(scope->CallStaticBooleanMethod(cls, holds, lock.ref));
    other.join();
    EXPECT_TRUE(otherGotIt.load()) << "released at the end of the scope";
    // A raw global reference has no owner that would free it, so it is deleted by hand after the
    // join.
    if (otherThread.load()) scope->DeleteGlobalRef(otherThread.load());
}

TEST(JNIGlobalReferenceTest, HoldsAGlobalReferenceUntilDestroyed) {
    JVMScope scope;
    ASSERT_TRUE(scope.valid());
    jstring local = scope.makejstring("held");
    // Made on the heap so that it can be destroyed while the scope is still open.
    Container::JNIGlobalReference* g = new Container::JNIGlobalReference(local);
    ASSERT_NE(nullptr, g->ref);
    EXPECT_EQ(JNIGlobalRefType, scope->GetObjectRefType(g->ref));
    EXPECT_EQ("held", scope.makestdstring(static_cast<jstring>(g->ref)));
    delete g;
    // An empty holder and one made from null both hold null and must still be destroyed without
    // trouble.
    Container::JNIGlobalReference empty;
    EXPECT_EQ(nullptr, empty.ref);
    Container::JNIGlobalReference fromNull(nullptr);
    EXPECT_EQ(nullptr, fromNull.ref);
}

}  // namespace
