// Access to the embedded JVM of JVM test binaries.
#include <stdarg.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ContainerJNI.h"
#include "vorla/testing/Testing.h"

namespace vorla {
namespace testing {

namespace {

// Set through detail::setJVM(); while it is null, javaVM() falls back to the container's JVM.
JavaVM* testJVM = nullptr;

std::mutex hookLock;
// Never freed, so actions can still be registered or run during static destruction. Access needs
// hookLock.
std::vector<std::function<void()> >& hooks() {
    static std::vector<std::function<void()> >* h = new std::vector<std::function<void()> >();
    return *h;
}

// Detaches a thread that jniEnv() attached, when the thread ends.
struct Detacher {
    // Stays null for threads that were already attached when jniEnv() ran, so those are not
    // detached here.
    JavaVM* vm = nullptr;
    ~Detacher() {
        if (vm != nullptr) vm->DetachCurrentThread();
    }
};
// One per thread; its destructor runs at thread end, which is when the JVM must be told that the
// thread is leaving.
thread_local Detacher detacher;

// JNI looks classes up as "java/lang/String", while callers and messages use "java.lang.String".
std::string slashed(const char* dotted) {
    std::string s(dotted);
    for (char& c : s) {
        if (c == '.') c = '/';
    }
    return s;
}

// Class and static method, or a runtime_error with the reason.
struct StaticMethod {
    // Valid only on the thread that made it, so a StaticMethod must not be handed to another
    // thread.
    JNIEnv* env;
    jclass cls;
    jmethodID id;
    StaticMethod(const char* dottedClass, const char* method, const char* signature) : env(jniEnv()), cls(nullptr), id(nullptr) {
        cls = env->FindClass(slashed(dottedClass).c_str());
        if (cls == nullptr) {
            throw std::runtime_error(std::string("class ") + dottedClass + " not found: " + takeJavaException(env));
        }
        id = env->GetStaticMethodID(cls, method, signature);
        if (id == nullptr) {
            std::string why = takeJavaException(env);
            // The destructor does not run when a constructor throws, so the class reference is
            // released by hand.
            env->DeleteLocalRef(cls);
            throw std::runtime_error(std::string("static method ") + dottedClass + "." + method + signature +
                                     " not found: " + why);
        }
    }
    ~StaticMethod() {
        if (cls != nullptr) env->DeleteLocalRef(cls);
    }
    // Throws the pending exception, if any, as a runtime_error.
    void check(const char* dottedClass, const char* method) {
        // Must run right after the call: most JNI functions may not be used while an exception is
        // pending.
        if (env->ExceptionCheck()) {
            throw std::runtime_error(std::string(dottedClass) + "." + method + " threw " + takeJavaException(env));
        }
    }
};

}  // namespace

namespace detail {

void setJVM(JavaVM* vm) { testJVM = vm; }

void runBeforeJVMDestroy() {
    std::vector<std::function<void()> > todo;
    {
        std::lock_guard<std::mutex> g(hookLock);
        // The list is emptied under the lock and run without it, so an action may itself call
        // beforeJVMDestroy() without deadlock. Such a late action is not part of this pass.
        todo.swap(hooks());
    }
    // Last registered runs first, so an action can rely on what was set up before it. A failing
    // action is printed and the rest still run.
    for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
        try {
            (*it)();
        } catch (const std::exception& e) {
            fprintf(stderr, "beforeJVMDestroy action failed: %s\n", e.what());
        } catch (...) {
            fprintf(stderr, "beforeJVMDestroy action failed\n");
        }
    }
}

}  // namespace detail

void beforeJVMDestroy(const std::function<void()>& action) {
    std::lock_guard<std::mutex> g(hookLock);
    hooks().push_back(action);
}

// A JVM set by the test binary takes precedence over the container's.
JavaVM* javaVM() { return testJVM != nullptr ? testJVM : Container::JVMScope::jvm(); }

// Gives the calling thread's environment and attaches the thread on first use, so test code may
// call into Java from any native thread. Throws if there is no JVM.
JNIEnv* jniEnv() {
    JavaVM* vm = javaVM();
    if (vm == nullptr) throw std::runtime_error("no JVM in this test process (use vorla_test(... JVM ...))");
    void* env = nullptr;
    jint rc = vm->GetEnv(&env, JNI_VERSION_1_6);
    if (rc == JNI_OK) return static_cast<JNIEnv*>(env);
    if (rc != JNI_EDETACHED) throw std::runtime_error("GetEnv failed");
    JavaVMAttachArgs args;
    args.version = JNI_VERSION_1_6;
    args.name = const_cast<char*>("test-thread");
    args.group = nullptr;
    if (vm->AttachCurrentThread(&env, &args) != JNI_OK) throw std::runtime_error("AttachCurrentThread failed");
    // Noted only after this function attached the thread itself; from now on GetEnv succeeds and
    // later calls return early.
    detacher.vm = vm;
    return static_cast<JNIEnv*>(env);
}

// Clears the pending exception and returns its toString() text, or "" if none is pending. Callers
// use it both to build messages and to make JNI usable again.
std::string takeJavaException(JNIEnv* env) {
    jthrowable t = env->ExceptionOccurred();
    if (t == nullptr) return "";
    // Has to come before the lookups below, which are not allowed with an exception pending; t
    // keeps the object reachable.
    env->ExceptionClear();
    std::string text = "(exception without text)";
    jclass objectClass = env->FindClass("java/lang/Object");
    if (objectClass != nullptr) {
        // Looked up on Object, yet the call is virtual, so the override in the exception's own
        // class runs.
        jmethodID toString = env->GetMethodID(objectClass, "toString", "()Ljava/lang/String;");
        jobject s = toString != nullptr ? env->CallObjectMethod(t, toString) : nullptr;
        // Covers a failed lookup as well as a toString() that throws; the placeholder text is then
        // returned.
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
        } else if (s != nullptr) {
            text = Container::JVMScope::toStdString(env, static_cast<jstring>(s));
            env->DeleteLocalRef(s);
        }
        env->DeleteLocalRef(objectClass);
    } else {
        env->ExceptionClear();
    }
    env->DeleteLocalRef(t);
    return text;
}

// The arguments must match the signature in number and type, since JNI reads them by it without
// checking. A Java exception comes out as a runtime_error, and the class reference is released
// either way.
void callStaticVoid(const char* dottedClass, const char* method, const char* signature, ...) {
    StaticMethod m(dottedClass, method, signature);
    va_list args;
    va_start(args, signature);
    m.env->CallStaticVoidMethodV(m.cls, m.id, args);
    va_end(args);
    m.check(dottedClass, method);
}

jint callStaticInt(const char* dottedClass, const char* method, const char* signature, ...) {
    StaticMethod m(dottedClass, method, signature);
    va_list args;
    va_start(args, signature);
    jint r = m.env->CallStaticIntMethodV(m.cls, m.id, args);
    va_end(args);
    // After a Java exception r has no meaning; this throws before it can be returned.
    m.check(dottedClass, method);
    return r;
}

jboolean callStaticBoolean(const char* dottedClass, const char* method, const char* signature, ...) {
    StaticMethod m(dottedClass, method, signature);
    va_list args;
    va_start(args, signature);
    jboolean r = m.env->CallStaticBooleanMethodV(m.cls, m.id, args);
    va_end(args);
    m.check(dottedClass, method);
    return r;
}

// The result is a local reference that the caller deletes; it may be null if the Java method
// returned null.
jobject callStaticObject(const char* dottedClass, const char* method, const char* signature, ...) {
    StaticMethod m(dottedClass, method, signature);
    va_list args;
    va_start(args, signature);
    jobject r = m.env->CallStaticObjectMethodV(m.cls, m.id, args);
    va_end(args);
    m.check(dottedClass, method);
    return r;
}

void callStaticVoidText(const char* dottedClass, const char* method, const std::string& argument) {
    jstring text = javaString(argument);
    try {
        callStaticVoid(dottedClass, method, "(Ljava/lang/String;)V", text);
    } catch (...) {
        // The string is released on the failure path too, since a native thread that stays
        // attached has no Java frame to return from that would free it.
        jniEnv()->DeleteLocalRef(text);
        throw;
    }
    jniEnv()->DeleteLocalRef(text);
}

// Returns a local reference owned by the caller, never null: a failure throws with the Java
// reason.
jstring javaString(const std::string& text) {
    JNIEnv* env = jniEnv();
    jstring s = Container::JVMScope::toJString(env, text);
    if (s == nullptr) throw std::runtime_error("cannot make a Java string: " + takeJavaException(env));
    return s;
}

std::string stdString(jobject javaText) {
    // The cast is unchecked, so the object has to be a java.lang.String.
    return Container::JVMScope::toStdString(jniEnv(), static_cast<jstring>(javaText));
}

jobjectArray javaStrings(const std::vector<std::string>& texts) {
    JNIEnv* env = jniEnv();
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) throw std::runtime_error("no java.lang.String: " + takeJavaException(env));
    // The slots start as null and are filled one by one below; an empty list gives an array of
    // length 0.
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(texts.size()), stringClass, nullptr);
    env->DeleteLocalRef(stringClass);
    if (array == nullptr) throw std::runtime_error("cannot make a String[]: " + takeJavaException(env));
    for (size_t i = 0; i < texts.size(); ++i) {
        jstring text = javaString(texts[i]);
        env->SetObjectArrayElement(array, static_cast<jsize>(i), text);
        // The array keeps the string alive. Releasing the reference in each round keeps a long
        // list from filling the local reference table.
        env->DeleteLocalRef(text);
    }
    return array;
}

void addMediaRecord(const std::string& kind, const std::vector<std::string>& fieldsAndValues) {
    JNIEnv* env = jniEnv();
    jobjectArray array = javaStrings(fieldsAndValues);
    jstring jkind = javaString(kind);
    callStaticVoid("com.norvane.vorla.service.content.FakeMediaStore", "add", "(Ljava/lang/String;[Ljava/lang/String;)V", jkind,
                   array);
    env->DeleteLocalRef(jkind);
    env->DeleteLocalRef(array);
}

// Takes the name with slashes, unlike the callStatic functions. On failure it returns null and
// leaves the Java exception pending, so the caller must take it before further JNI calls.
jobject newJavaObject(const char* slashedClass) {
    JNIEnv* env = jniEnv();
    jclass c = env->FindClass(slashedClass);
    if (c == nullptr) return nullptr;
    const jmethodID constructor = env->GetMethodID(c, "<init>", "()V");
    jobject o = constructor != nullptr ? env->NewObject(c, constructor) : nullptr;
    env->DeleteLocalRef(c);
    return o;
}

// Looks in the object's runtime class, inherited methods included. A missing method gives null
// with NoSuchMethodError pending; onRecorder() relies on that for its message.
jmethodID javaMethod(jobject object, const char* name, const char* signature) {
    JNIEnv* env = jniEnv();
    jclass c = env->GetObjectClass(object);
    const jmethodID m = env->GetMethodID(c, name, signature);
    env->DeleteLocalRef(c);
    return m;
}

// The Java method hands over all calls as one text with a line each; empty text gives an empty
// list.
std::vector<std::string> recordedCalls(const char* dottedClass, const char* method) {
    jobject text = callStaticObject(dottedClass, method, "()Ljava/lang/String;");
    const std::string all = stdString(text);
    if (text != nullptr) jniEnv()->DeleteLocalRef(text);
    return splitLines(all);
}

namespace {

// Calls the method of the stand-in's recorder: a text argument unless it is null; the result is an
// object for an object signature. A Java exception is thrown as a runtime_error.
jobject onRecorder(const char* dottedClass, const char* method, const char* signature, const char* argument) {
    JNIEnv* env = jniEnv();
    jobject recorder = callStaticObject(dottedClass, "calls", "()Lcom/norvane/vorla/testing/FakeCalls;");
    if (recorder == nullptr) throw std::runtime_error(std::string(dottedClass) + ".calls() gave no recorder");
    const jmethodID id = javaMethod(recorder, method, signature);
    // With id null an exception is already pending, so no string may be created; the calls below
    // are skipped too.
    jstring text = argument != nullptr && id != nullptr ? javaString(argument) : nullptr;
    jobject result = nullptr;
    // The character after ')' is the return type: in "()V" that is index 2, 'V', while
    // "()Ljava/lang/String;" has 'L' there. For a method without parameters JNI ignores the extra
    // null text.
    if (id != nullptr && signature[std::string(signature).find(')') + 1] == 'V') {
        env->CallVoidMethod(recorder, id, text);
    } else if (id != nullptr) {
        result = env->CallObjectMethod(recorder, id, text);
    }
    // Collects both a missing method and an exception thrown by the call. The references are
    // released before it is rethrown.
    const std::string failure = takeJavaException(env);
    if (text != nullptr) env->DeleteLocalRef(text);
    env->DeleteLocalRef(recorder);
    if (!failure.empty()) throw std::runtime_error(std::string(dottedClass) + " recorder " + method + ": " + failure);
    return result;
}

}  // namespace

std::vector<std::string> recorderCalls(const char* dottedClass) {
    jobject text = onRecorder(dottedClass, "lines", "()Ljava/lang/String;", nullptr);
    const std::string all = stdString(text);
    if (text != nullptr) jniEnv()->DeleteLocalRef(text);
    return splitLines(all);
}

void callRecorder(const char* dottedClass, const char* method, const char* argument) {
    // A null argument selects the overload without parameters, whereas "" still passes an empty
    // string.
    onRecorder(dottedClass, method, argument != nullptr ? "(Ljava/lang/String;)V" : "()V", argument);
}

void setSystemProperty(const std::string& key, const char* value) {
    JNIEnv* env = jniEnv();
    jstring k = javaString(key);
    // A null value is passed on as Java null, which is distinct from an empty string.
    jstring v = value != nullptr ? javaString(value) : nullptr;
    jobject previous = callStaticObject("com.norvane.vorla.testing.TestControl", "setProperty",
                                        "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;", k, v);
    // The returned object is not used, but its local reference still has to be released.
    if (previous != nullptr) env->DeleteLocalRef(previous);
    if (v != nullptr) env->DeleteLocalRef(v);
    env->DeleteLocalRef(k);
}

std::string systemProperty(const std::string& key, const std::string& defaultValue) {
    JNIEnv* env = jniEnv();
    jstring k = javaString(key);
    jobject v = callStaticObject("com.norvane.vorla.testing.TestControl", "getProperty",
                                 "(Ljava/lang/String;)Ljava/lang/String;", k);
    env->DeleteLocalRef(k);
    // Only a null result gives the default; a property set to "" is returned as "".
    if (v == nullptr) return defaultValue;
    std::string s = stdString(v);
    env->DeleteLocalRef(v);
    return s;
}

void resetJavaFakes() { callStaticVoid("com.norvane.vorla.testing.TestControl", "resetAll", "()V"); }

}  // namespace testing
}  // namespace vorla
