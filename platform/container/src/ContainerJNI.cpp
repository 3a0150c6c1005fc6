// JNI helpers: the VM, thread attachment, local frames, text through UTF-16, class references
// and natives registered while libraries load (also before the VM is known).
#include <pthread.h>

#include <list>
#include <mutex>
#include <vector>

#include "Container.h"
#include "ContainerJNI.h"

namespace Container {

namespace {

Logger* jniLogger() {
    static Logger* lg = Logger::logger("container/jni");
    return lg;
}

// An action waiting for the VM. The owner is only compared as an address, never dereferenced.
struct Deferred {
    const void* owner;  // the class reference the action belongs to, or null
    std::function<void(JNIEnv*)> action;
};

// Never destroyed: class references of other libraries are destroyed at exit, after our own
// statics could be gone.
struct JniState {
    // Guards all the fields below. It is not recursive, so deferred actions must run without it:
    // they call findClass, which locks it too.
    std::mutex lock;
    JavaVM* vm = nullptr;
    // True from setJVM with a VM until shutdown or setJVM with null. Other code gets the VM
    // pointer only while this holds.
    bool alive = false;
    jobject classLoader = nullptr;  // global reference
    jmethodID loadClass = nullptr;
    std::list<Deferred> deferred;
};

JniState& state() {
    static JniState* s = new JniState();
    return *s;
}

JavaVM* liveVM() {
    JniState& s = state();
    std::lock_guard<std::mutex> l(s.lock);
    return s.alive ? s.vm : nullptr;
}

// Threads that the runtime attached are detached when they end, not at the end of each scope.
pthread_key_t g_detachKey;
// The key is created the first time this code attaches a thread, not at load time.
pthread_once_t g_detachOnce = PTHREAD_ONCE_INIT;

// Runs at thread exit for threads that attachedEnv attached. The comparison with the live VM
// avoids calling into one that has been shut down in the meantime.
void detachAtThreadExit(void* value) {
    JavaVM* vm = static_cast<JavaVM*>(value);
    if (vm && vm == liveVM()) vm->DetachCurrentThread();
}

void makeDetachKey() { pthread_key_create(&g_detachKey, &detachAtThreadExit); }

JNIEnv* attachedEnv(JavaVM* vm) {
    JNIEnv* env = nullptr;
    jint rc = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    // A thread that is already attached, such as one started by Java, returns here and gets no
    // detach key, so this code never detaches a thread it did not attach.
    if (rc == JNI_OK) return env;
    if (rc != JNI_EDETACHED) return nullptr;
    // Attached as a daemon, so that the VM does not wait for this thread when it shuts down.
    if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return nullptr;
    pthread_once(&g_detachOnce, &makeDetachKey);
    // The destructor of a pthread key runs only for a non-null value, so storing the VM is what
    // arranges the detach.
    pthread_setspecific(g_detachKey, vm);
    return env;
}

// Runs the action now when the VM is known, otherwise keeps it for setJVM.
void runOrDefer(const void* owner, const std::function<void(JNIEnv*)>& action) {
    JniState& s = state();
    {
        std::lock_guard<std::mutex> l(s.lock);
        // The check and the push share one lock with the swap in setJVM, so an action is either in
        // the list setJVM takes or sees the VM as alive. After shutdown, actions are stored again.
        if (!s.alive) {
            s.deferred.push_back(Deferred{owner, action});
            return;
        }
    }
    JVMScope scope;
    if (scope.valid()) action(scope.env());
}

// Removes only actions still in the list. Those setJVM has already taken out to run are beyond its
// reach.
void cancelDeferred(const void* owner) {
    JniState& s = state();
    std::lock_guard<std::mutex> l(s.lock);
    s.deferred.remove_if([owner](const Deferred& d) { return d.owner == owner; });
}

std::string slashed(const char* dotted) {
    std::string n(dotted ? dotted : "");
    for (char& c : n)
        if (c == '.') c = '/';
    return n;
}

// Writes one code point as one to four bytes: U+20AC takes the third branch and becomes E2 82 AC.
// Surrogates are not checked here; utf16ToUtf8 replaces lone ones beforehand.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void appendUtf16(std::vector<jchar>& out, uint32_t cp) {
    if (cp >= 0x10000) {
        // The 20 bits left after the subtraction are split in two: U+1F600 gives F600, whose upper
        // ten bits 3D make D83D and lower ten bits 200 make DE00.
        cp -= 0x10000;
        out.push_back(static_cast<jchar>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<jchar>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<jchar>(cp));
    }
}

// UTF-8 to UTF-16, each byte that is no part of valid UTF-8 as U+DC00 plus the byte.
std::vector<jchar> utf8ToUtf16KeepingStrayBytes(const std::string& text) {
    std::vector<jchar> out;
    // The byte count is enough room: sequences of up to three bytes give one unit, and four bytes
    // give two.
    out.reserve(text.size());
    const char* const p = text.data();
    for (size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(p[at]);
        const size_t n = StringUtility::utf8SequenceAt(p, text.size(), at);
        if (n == 0) {
            // Byte E9 becomes U+DCE9, a low surrogate. Only one byte is skipped, so the next one
            // is examined afresh.
            out.push_back(static_cast<jchar>(0xDC00 + lead));
            ++at;
            continue;
        }
        // The shift leaves the payload bits of the lead byte: 1F for two bytes, 0F for three and
        // 07 for four. A single byte is taken whole, since the mask for n = 1 would drop bit 6.
        uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(p[at + k]) & 0x3F);
        appendUtf16(out, cp);
        at += n;
    }
    return out;
}

// UTF-8 to UTF-16; every maximal invalid subsequence becomes one U+FFFD.
std::vector<jchar> utf8ToUtf16(const std::string& text) {
    std::vector<jchar> out;
    out.reserve(text.size());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        int len;
        uint32_t cp;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes, and F5 and
        // above would exceed U+10FFFF. They all fall to the last branch as one replacement each.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
            // After E0 a second byte below A0 would encode a value that fits in two bytes. The
            // bound for F0 further down does the same for four-byte forms.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;  // no encoded surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
            if (c == 0xF0) lo = 0x90;
            // F4 8F is the highest start allowed, which ends the range at U+10FFFF.
            if (c == 0xF4) hi = 0x8F;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        size_t j = 1;
        bool ok = true;
        for (; j < static_cast<size_t>(len); ++j) {
            if (i + j >= n) {
                ok = false;
                break;
            }
            unsigned char b = p[i + j];
            unsigned char min = j == 1 ? lo : 0x80, max = j == 1 ? hi : 0xBF;
            if (b < min || b > max) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // For E2 82 41 the loop stops at j = 2: E2 82 gives one U+FFFD and 41 is read again as
            // the letter A. Since j is at least 1, the scan always advances.
            i += j;  // the valid prefix is consumed with the replacement
            continue;
        }
        appendUtf16(out, cp);
        i += static_cast<size_t>(len);
    }
    return out;
}

// Joins surrogate pairs and turns each lone surrogate into U+FFFD. Strings made by
// makejstringKeepingStrayBytes therefore do not get their stray bytes back through this function.
std::string utf16ToUtf8(const jchar* s, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 10000 + F400 + 200 = 1F600 in hexadecimal. The increment below skips
            // the second half of the pair.
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- JVMScope

JVMScope::JVMScope() : _env(nullptr), _framePushed(false) {
    JavaVM* vm = liveVM();
    if (!vm) {
        jniLogger()->error("no Java VM: JNI call skipped");
        return;
    }
    _env = attachedEnv(vm);
    if (!_env) {
        jniLogger()->error("cannot attach the thread to the Java VM");
        return;
    }
    // Local references made in this scope are freed with the frame. On a native thread that never
    // returns to Java they would otherwise pile up until it detaches.
    if (_env->PushLocalFrame(32) == 0) {
        _framePushed = true;
    } else {
        // A failed push leaves an OutOfMemoryError pending, which would block most later JNI
        // calls. The environment is kept, so the scope still works, only without its own frame.
        _env->ExceptionClear();
        jniLogger()->error("cannot open a JNI local frame");
    }
}

// Borrows the caller's environment and pushes no frame, so local references stay with the caller
// and popFrame returns its argument unchanged.
JVMScope::JVMScope(JNIEnv* env) : _env(env), _framePushed(false) {}

JVMScope::~JVMScope() {
    if (_framePushed && _env) _env->PopLocalFrame(nullptr);
}

// Takes the pending exception and clears it, so that further JNI calls are allowed. The result is
// a local reference and ends with the scope's frame if there is one.
jthrowable JVMScope::exception() {
    if (!_env) return nullptr;
    jthrowable t = _env->ExceptionOccurred();
    if (t) _env->ExceptionClear();
    return t;
}

jstring JVMScope::makejstring(const std::string& text) { return toJString(_env, text); }

jstring JVMScope::makejstringKeepingStrayBytes(const std::string& text) {
    if (!_env) return nullptr;
    const std::vector<jchar> utf16 = utf8ToUtf16KeepingStrayBytes(text);
    return _env->NewString(utf16.empty() ? nullptr : utf16.data(), static_cast<jsize>(utf16.size()));
}

std::string JVMScope::makestdstring(jstring text) { return toStdString(_env, text); }

jobject JVMScope::popFrame(jobject keep) {
    if (!_env || !_framePushed) return keep;
    // Cleared first, so the destructor does not pop a second frame that belongs to the caller. The
    // returned reference is a new one in the outer frame; the old one is no longer valid.
    _framePushed = false;
    return _env->PopLocalFrame(keep);
}

// Publishes the VM and then runs the deferred actions in the order they were stored. Null marks
// the VM as gone and leaves the stored actions in place.
void JVMScope::setJVM(JavaVM* vm) {
    JniState& s = state();
    std::list<Deferred> actions;
    {
        std::lock_guard<std::mutex> l(s.lock);
        s.vm = vm;
        s.alive = vm != nullptr;
        // Swapped out under the lock and run after it is released, because the actions take the
        // lock themselves through findClass.
        if (s.alive) actions.swap(s.deferred);
    }
    if (actions.empty()) return;
    JVMScope scope;
    if (!scope.valid()) return;
    for (auto& d : actions) {
        d.action(scope.env());
        // An exception left pending would disturb the JNI calls of the next action. describe()
        // throws it again after reading its text, so it still has to be cleared here.
        if (scope->ExceptionCheck()) {
            jniLogger()->error("Java exception left by a deferred JNI action: %s",
                               describe(scope.env(), scope->ExceptionOccurred()).c_str());
            scope->ExceptionClear();
        }
    }
}

JavaVM* JVMScope::jvm() { return liveVM(); }

// Sets the loader that findClass asks first; null goes back to plain FindClass. On a thread
// attached from native code, FindClass searches the system class loader, which may not know the
// application's classes.
void JVMScope::setClassLoader(jobject loader) {
    JVMScope scope;
    if (!scope.valid()) return;
    JNIEnv* env = scope.env();
    jobject global = nullptr;
    jmethodID method = nullptr;
    if (loader) {
        jclass cls = env->FindClass("java/lang/ClassLoader");
        if (cls) method = env->GetMethodID(cls, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
        if (!method) {
            env->ExceptionClear();
            jniLogger()->error("ClassLoader.loadClass not found; class loader not set");
            return;
        }
        // The caller's reference may be local and end with its native call, while this one is kept
        // for later calls from other threads.
        global = env->NewGlobalRef(loader);
    }
    jobject old;
    {
        JniState& s = state();
        std::lock_guard<std::mutex> l(s.lock);
        old = s.classLoader;
        s.classLoader = global;
        s.loadClass = method;
    }
    // Deleted only after the swap. A findClass call already under way holds its own local
    // reference, made under the lock.
    if (old) env->DeleteGlobalRef(old);
}

// Deletes the class loader reference while the VM still counts as alive, then marks it gone. From
// then on new JVMScope objects are invalid and global references are dropped without a JNI call.
void JVMScope::shutdown() {
    JniState& s = state();
    jobject loader;
    JavaVM* vm;
    {
        std::lock_guard<std::mutex> l(s.lock);
        loader = s.classLoader;
        s.classLoader = nullptr;
        s.loadClass = nullptr;
        vm = s.alive ? s.vm : nullptr;
    }
    if (loader && vm) {
        JNIEnv* env = nullptr;
        // GetEnv does not attach, so a thread unknown to the VM skips the deletion instead of
        // being attached during shutdown.
        if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK) env->DeleteGlobalRef(loader);
    }
    std::lock_guard<std::mutex> l(s.lock);
    s.alive = false;
    s.vm = nullptr;
}

void JVMScope::whenJVMReady(const std::function<void(JNIEnv*)>& action) { runOrDefer(nullptr, action); }

// Returns a local reference the caller may delete, or null with the failure logged and no
// exception pending. It must not be called with an exception already pending.
jclass JVMScope::findClass(JNIEnv* env, const char* dottedName) {
    if (!env || !dottedName) return nullptr;
    jobject loader = nullptr;
    jmethodID loadClass = nullptr;
    {
        JniState& s = state();
        std::lock_guard<std::mutex> l(s.lock);
        if (s.classLoader) {
            // The local reference is made under the lock, so setClassLoader or shutdown can delete
            // the global one while loadClass is running.
            loader = env->NewLocalRef(s.classLoader);
            loadClass = s.loadClass;
        }
    }
    jclass cls = nullptr;
    if (loader) {
        jstring name = toJString(env, dottedName);
        // loadClass expects the dotted name, java.lang.String, whereas FindClass in the other
        // branch needs java/lang/String.
        if (name) cls = static_cast<jclass>(env->CallObjectMethod(loader, loadClass, name));
        if (name) env->DeleteLocalRef(name);
        env->DeleteLocalRef(loader);
    } else {
        cls = env->FindClass(slashed(dottedName).c_str());
    }
    if (env->ExceptionCheck() || !cls) {
        jthrowable t = env->ExceptionOccurred();
        // Cleared before describe(), which would otherwise set it aside and throw it again,
        // leaving it pending for the caller.
        env->ExceptionClear();
        std::string why = t ? describe(env, t) : std::string("not found");
        if (t) env->DeleteLocalRef(t);
        jniLogger()->error("class %s not found: %s", dottedName, why.c_str());
        if (cls) env->DeleteLocalRef(cls);
        return nullptr;
    }
    return cls;
}

jstring JVMScope::toJString(JNIEnv* env, const std::string& text) {
    if (!env) return nullptr;
    std::vector<jchar> utf16 = utf8ToUtf16(text);
    // NewString takes UTF-16 with a length. NewStringUTF expects modified UTF-8, which encodes
    // zero characters and code points above U+FFFF differently.
    return env->NewString(utf16.empty() ? nullptr : utf16.data(), static_cast<jsize>(utf16.size()));
}

std::string JVMScope::toStdString(JNIEnv* env, jstring text) {
    if (!env || !text) return std::string();
    jsize n = env->GetStringLength(text);
    const jchar* chars = env->GetStringChars(text, nullptr);
    if (!chars) {
        // GetStringChars fails for lack of memory and leaves an error pending. The caller gets an
        // empty text, the same as for a null string.
        env->ExceptionClear();
        return std::string();
    }
    std::string r = utf16ToUtf8(chars, static_cast<size_t>(n));
    env->ReleaseStringChars(text, chars);
    return r;
}

std::string JVMScope::describe(JNIEnv* env, jthrowable t) {
    if (!env || !t) return std::string();
    // Methods cannot be called with an exception pending: set it aside and throw it again after.
    jthrowable pending = env->ExceptionOccurred();
    if (pending) env->ExceptionClear();
    std::string text = "(exception text unavailable)";
    jclass cls = env->FindClass("java/lang/Object");
    // Looked up on Object but dispatched virtually, so the exception's own toString runs.
    jmethodID toString = cls ? env->GetMethodID(cls, "toString", "()Ljava/lang/String;") : nullptr;
    if (toString) {
        jstring s = static_cast<jstring>(env->CallObjectMethod(t, toString));
        if (!env->ExceptionCheck() && s) text = toStdString(env, s);
        if (s) env->DeleteLocalRef(s);
    }
    // Covers a toString that itself threw, in which case the fallback text stays. The caller's own
    // exception is restored only after this.
    env->ExceptionClear();
    if (cls) env->DeleteLocalRef(cls);
    if (pending) {
        env->Throw(pending);
        env->DeleteLocalRef(pending);
    }
    return text;
}

// ---------------------------------------------------------------- exceptions and monitors

void throwJavaException(JNIEnv* env, const char* className, const std::string& text) {
    if (!env) return;
    // The new exception replaces a pending one, and the lookups below may not run while one is
    // pending.
    if (env->ExceptionCheck()) env->ExceptionClear();
    std::string dotted(className ? className : "java.lang.RuntimeException");
    for (char& c : dotted)
        if (c == '/') c = '.';
    jclass cls = JVMScope::findClass(env, dotted.c_str());
    // findClass returns null without a pending exception, so the lookup of the fallback class can
    // follow directly.
    if (!cls) cls = env->FindClass("java/lang/RuntimeException");
    if (!cls) return;  // the VM is out of memory; its own error is pending
    // Built from a Java string, not ThrowNew's modified UTF-8, so any bytes are safe.
    jmethodID ctor = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    jthrowable t = nullptr;
    if (ctor) {
        jstring message = JVMScope::toJString(env, text);
        if (message) t = static_cast<jthrowable>(env->NewObject(cls, ctor, message));
        if (message) env->DeleteLocalRef(message);
    }
    // Happens, for instance, when the class has no constructor taking a String. The
    // NoSuchMethodError is cleared and the same text goes into a RuntimeException.
    if (!t) {
        env->ExceptionClear();
        env->DeleteLocalRef(cls);
        cls = env->FindClass("java/lang/RuntimeException");
        if (!cls) return;
        ctor = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
        jstring message = JVMScope::toJString(env, text);
        if (ctor && message) t = static_cast<jthrowable>(env->NewObject(cls, ctor, message));
        if (message) env->DeleteLocalRef(message);
    }
    if (t) {
        // Throw only marks the exception as pending. Native code runs on, and Java sees it once
        // the native method returns.
        env->Throw(t);
        env->DeleteLocalRef(t);
    }
    env->DeleteLocalRef(cls);
}

// Keeps an exception that is already pending, unlike throwJavaException, since that one is closer
// to the cause.
void throwNativeFailure(JNIEnv* env, const char* text) noexcept {
    if (!env || env->ExceptionCheck()) return;
    try {
        // Building the std::string arguments can throw for lack of memory. Out of a noexcept
        // function that would end the process, hence the catch below.
        throwJavaException(env, "java/lang/RuntimeException", text ? text : "native failure");
    } catch (...) {
        // No memory for the text: a bare exception still tells Java the call failed.
        if (!env->ExceptionCheck()) {
            jclass cls = env->FindClass("java/lang/RuntimeException");
            if (cls) {
                env->ThrowNew(cls, "native failure");
                env->DeleteLocalRef(cls);
            }
        }
    }
}

// Holds the object's Java monitor for the lifetime of this object. The reference is stored as
// passed, so it has to stay valid until the destructor, which must run on the same thread.
JNISynchronized::JNISynchronized(JNIEnv* env, jobject object) : _env(env), _object(object) {
    if (_env && _object && _env->MonitorEnter(_object) != JNI_OK) {
        jniLogger()->error("MonitorEnter failed");
        // Makes the destructor skip MonitorExit for a monitor that was never entered.
        _object = nullptr;
    }
}

JNISynchronized::~JNISynchronized() {
    if (_env && _object) _env->MonitorExit(_object);
}

// ---------------------------------------------------------------- global references

JNIGlobalReference::JNIGlobalReference() : ref(nullptr) {}

// Leaves ref null when the object is null or no VM is available; the object is not remembered for
// later.
JNIGlobalReference::JNIGlobalReference(jobject object) : ref(nullptr) {
    if (!object) return;
    JVMScope scope;
    if (scope.valid()) ref = scope->NewGlobalRef(object);
}

JNIGlobalReference::~JNIGlobalReference() {
    // A library unloaded before the VM came leaves nothing behind to run later.
    cancelDeferred(this);
    if (!ref) return;
    JavaVM* vm = liveVM();
    if (!vm) return;  // the VM is gone: its references went with it
    // Static objects may be destroyed on a thread the VM does not know, so it is attached if
    // necessary.
    JNIEnv* env = attachedEnv(vm);
    if (env) env->DeleteGlobalRef(ref);
    ref = nullptr;
}

// Resolves the class now, or once setJVM supplies the VM. The action captures this object's
// address, so the object must stay where it is until then. If the lookup fails, ref stays null.
JNIClassGlobalReference::JNIClassGlobalReference(const char* dottedName) : _name(dottedName ? dottedName : "") {
    if (_name.empty()) {
        jniLogger()->error("class reference without a name");
        return;
    }
    // Cast to the base so that the owner address equals the one the base destructor passes to
    // cancelDeferred. A derived pointer turned straight into void* could differ.
    runOrDefer(static_cast<const JNIGlobalReference*>(this), [this](JNIEnv* env) {
        jclass cls = JVMScope::findClass(env, _name.c_str());
        if (!cls) return;
        // The local reference would end with the frame of the scope running this action; the
        // global one lasts until the destructor.
        ref = env->NewGlobalRef(cls);
        env->DeleteLocalRef(cls);
    });
}

JNINativeMethod::JNINativeMethod(const JNIClassGlobalReference& cls, const char* name, const char* signature,
                                 void* function)
    : _registered(false) {
    // Copied into the action, because it may run long after the caller's strings are gone.
    std::string n(name ? name : ""), sig(signature ? signature : "");
    const JNIClassGlobalReference* clsp = &cls;
    // Kept with the class reference: both live in the same library and go together.
    runOrDefer(static_cast<const JNIGlobalReference*>(clsp), [this, clsp, n, sig, function](JNIEnv* env) {
        // Deferred actions keep their order, so the class reference, constructed first, has been
        // tried by the time this runs. Null means that its lookup failed.
        if (!clsp->ref) {
            jniLogger()->error("native %s%s not registered: class %s not resolved", n.c_str(), sig.c_str(),
                               clsp->name().c_str());
            return;
        }
        ::JNINativeMethod method;
        // The JNI struct has non-const fields. The strings belong to the action and outlive the
        // RegisterNatives call.
        method.name = const_cast<char*>(n.c_str());
        method.signature = const_cast<char*>(sig.c_str());
        method.fnPtr = function;
        if (env->RegisterNatives(clsp->cls(), &method, 1) != 0) {
            jthrowable t = env->ExceptionOccurred();
            // Cleared before describe() for the same reason as in findClass: describe() would
            // throw a pending exception again.
            env->ExceptionClear();
            std::string why = t ? JVMScope::describe(env, t) : std::string();
            if (t) env->DeleteLocalRef(t);
            jniLogger()->error("cannot register native %s%s on %s: %s", n.c_str(), sig.c_str(), clsp->name().c_str(),
                               why.c_str());
            return;
        }
        _registered = true;
    });
}

}  // namespace Container
