// The call control answered by the application's static Java methods of CallsPlugin. Stateless:
// every answer comes fresh from Java; what the phone lacks is reported as not supported.
#include <jni.h>

#include <atomic>
#include <exception>
#include <string>

#include "CallControlAPI.h"
#include "CallLogPeers.h"
#include "Container.h"
#include "ContainerJNI.h"
#include "JavaPluginLifetime.h"
#include "StaticMethod.h"
#include "android/AndroidSearchQueryFilterPeer.h"

using Container::JVMScope;
using Container::SharedPtr;

namespace {

// Passes phone requests to static methods of one Java class and turns the outcome into an error
// code, a bool or an out parameter. The StaticMethod objects pair a Java name with its JNI
// signature. An operation that goes to Java opens a JVMScope, asks its method whether it is
// callable, makes the call and looks for an exception before it uses the result. Call-log pages
// arrive as Java peer objects, from which the shared native list is taken. Operations without a
// Java counterpart log an error and report failure.
Container::Logger* const logger = Container::Logger::logger("android/AndroidCallControlAPI");
Container::JNIClassGlobalReference callsPluginClass("com.norvane.vorla.service.telephony.CallsPlugin");
Container::JNIClassGlobalReference classClass("java.lang.Class");

using CommonPlugin::Peer::StaticMethod;

// Macros, because the search signature below is put together from adjacent string literals at
// compile time.
#define CALL_LOG_LIST "Lcom/norvane/vorla/service/telephony/CallLogList;"
#define FILTER "Lcom/norvane/vorla/util/SearchQueryFilter;"

// JNI finds a method by name and signature together, so a changed parameter or return type in Java
// has to be changed here too, along with the Call...Method variant and the casts at the place of
// the call.
StaticMethod dialMethod(callsPluginClass, "dial", "(Ljava/lang/String;I)I", logger);
StaticMethod checkStatusMethod(callsPluginClass, "checkStatus", "(IDI)I", logger);
StaticMethod searchMethod(callsPluginClass, "getCallLogSearch", "(" FILTER "III)" CALL_LOG_LIST, logger);
StaticMethod removeMethod(callsPluginClass, "removeCallLogEntry", "(I)Z", logger);
StaticMethod updateMethod(callsPluginClass, "updateCallLogEntry", "(I)Z", logger);
StaticMethod revisionMethod(callsPluginClass, "revision", "()Ljava/lang/String;", logger);
StaticMethod loadingMethod(callsPluginClass, "pluginLoading", "()V", logger);
StaticMethod unloadingMethod(callsPluginClass, "pluginUnloading", "()V", logger);

// Class.getName, for telling dial's exceptions apart.
std::atomic<jmethodID> getName(nullptr);
// Constructing the one static object registers a callback that looks getName up once a JVM is
// there. Until then, or when the class is not found, the pointer stays null and dialFailure
// settles for UNKNOWN_ERROR.
struct GetNameAtLoad {
    GetNameAtLoad() {
        JVMScope::whenJVMReady([](JNIEnv* env) {
            if (!classClass.cls()) return;
            jmethodID m = env->GetMethodID(classClass.cls(), "getName", "()Ljava/lang/String;");
            // A failed lookup returns null and leaves a Java error pending, which would spoil
            // later JNI calls on this thread. The null is stored all the same and means "no
            // getName".
            if (env->ExceptionCheck()) env->ExceptionClear();
            getName.store(m);
        });
    }
} getNameAtLoad;

bool tracing() { return logger->enabled(Container::LOG_TRACE); }

void debug(const char* text) {
    if (logger->enabled(Container::LOG_DEBUG)) logger->debug("%s", text);
}

// The dial failure that a Java exception class stands for.
CallControlAPI::ERRORCODES dialFailure(JVMScope& scope, jthrowable exception) {
    if (!getName.load()) return CallControlAPI::UNKNOWN_ERROR;
    // JNI forbids method calls while an exception is pending, so dial's exception must already be
    // cleared when the name is asked for here.
    jclass cls = scope->GetObjectClass(exception);
    jobject name = scope->CallObjectMethod(cls, getName.load());
    if (scope.exception() || !name) return CallControlAPI::UNKNOWN_ERROR;
    const std::string text = scope.makestdstring(static_cast<jstring>(name));
    if (logger->enabled(Container::LOG_DEBUG)) logger->debug("dial: java threw %s", text.c_str());
    // getName gives the binary name, in which a nested class is joined to its outer class by a
    // dollar sign, not a dot.
    if (text == "com.norvane.vorla.service.telephony.CallsPlugin$NoNetworkConnectivityException") return CallControlAPI::NO_NETWORK;
    if (text == "com.norvane.vorla.service.telephony.CallsPlugin$TooManyConcurrentCallsException")
        return CallControlAPI::TOO_MANY_CALLS;
    // The comparison is with the exact class, not its subclasses: a NumberFormatException, though
    // it is an IllegalArgumentException, ends as UNKNOWN_ERROR.
    if (text == "java.lang.IllegalArgumentException") return CallControlAPI::BAD_ARGUMENTS;
    return CallControlAPI::UNKNOWN_ERROR;
}

// An entry-id call answered with a boolean; a Java exception is false.
bool entryCall(const StaticMethod& method, const char* operation, int entryId) {
    if (tracing()) logger->trace("AndroidCallControlAPI %s", operation);
    JVMScope scope;
    if (!method.callable(scope, operation)) return false;
    const jboolean done = scope->CallStaticBooleanMethod(method.cls(), method.id(), static_cast<jint>(entryId));
    // Checked before done is read, because the return value of a JNI call that threw means
    // nothing.
    if (CommonPlugin::Peer::javaThrew(scope, logger, "native %s: Exception calling java", operation)) return false;
    return done != JNI_FALSE;
}

class AndroidCallControlAPI : public CallControlAPI {
public:
    AndroidCallControlAPI() {
        debug("AndroidCallControlAPI constructor");
        _java.load();
    }

    ~AndroidCallControlAPI() override {
        if (tracing()) logger->trace("AndroidCallControlAPI destructor");
    }

    // Writes *callId only on success, so after a failure the caller's variable is unchanged. If
    // Java returns 12, *callId becomes 12 and the answer is NO_ERROR.
    ERRORCODES dial(const CommonPlugin::PhoneNumber& number, int option, int* callId) override {
        debug("dial");
        JVMScope scope;
        if (!dialMethod.callable(scope, "dial")) return UNKNOWN_ERROR;
        jstring text = scope.makejstring(number.number);
        const jint id = scope->CallStaticIntMethod(dialMethod.cls(), dialMethod.id(), text, static_cast<jint>(option));
        if (jthrowable exception = scope.exception()) return dialFailure(scope, exception);
        if (callId) *callId = static_cast<int>(id);
        return NO_ERROR;
    }

    // Agrees with getCapabilities, which leaves the terminate bit out.
    ERRORCODES terminate(int) override {
        logger->error("terminate not implemented on this platform");
        return NOT_SUPPORTED;
    }

    bool checkStatus(int callId, float timeout, CALLSTATE previousState, CALLSTATE* state) override {
        debug("checkStatus");
        JVMScope scope;
        if (!checkStatusMethod.callable(scope, "checkStatus")) return false;
        // The arguments travel as C varargs, so their types must fit the signature (IDI)I: the
        // float timeout goes as a jdouble, the state as a jint.
        const jint answer = scope->CallStaticIntMethod(checkStatusMethod.cls(), checkStatusMethod.id(), static_cast<jint>(callId),
                                                       static_cast<jdouble>(timeout), static_cast<jint>(previousState));
        if (scope.exception()) return false;
        // Java's number is checked against the enum's range: 3 becomes HOLD, while 9 or -1 becomes
        // UNKNOWN. The method still returns true then, since false is kept for a call that could
        // not be made or that threw.
        if (state) *state = answer >= INACTIVE && answer <= HOLD ? static_cast<CALLSTATE>(answer) : UNKNOWN;
        return true;
    }

    int getCapabilities() override {
        debug("capabilities");
        // 1 | 4 = 5. A bit added here needs an operation below or above that really reaches Java.
        return CAN_DIAL | CAN_CHECK_STATUS;
    }

    bool hold(int) override {
        logger->error("hold not implemented on this platform");
        return false;
    }

    bool select(int) override {
        logger->error("select not implemented on this platform");
        return false;
    }

    bool getCallLogList(unsigned startIndex, unsigned maxItems, SORTS sort, SharedPtr<CallLogList>* list) override {
        // Listing is a search with a default-constructed filter, so both share one Java method and
        // one set of failure cases.
        const CommonPlugin::SearchQueryFilter everything;
        return getCallLogSearch(everything, startIndex, maxItems, sort, list);
    }

    bool getCallLogSearch(const CommonPlugin::SearchQueryFilter& filter, unsigned startIndex, unsigned maxItems, SORTS sort,
                          SharedPtr<CallLogList>* list) override {
        if (tracing()) logger->trace("AndroidCallControlAPI getCallLogSearch");
        // Without a place for the page there is nothing to fetch: the answer is true and Java is
        // not called.
        if (!list) {
            if (tracing()) logger->trace("AndroidCallControlAPI getCallLogSearch: null list pointer supplied");
            return true;
        }
        JVMScope scope;
        if (!searchMethod.callable(scope, "getCallLogSearch")) return false;
        jobject jfilter = nullptr;
        // Building the Java filter can raise a C++ exception; it is logged and ends here as false.
        try {
            jfilter = CommonPlugin::makeJSearchQueryFilter(&filter);
        } catch (const std::exception& e) {
            if (logger->enabled(Container::LOG_WARNING)) logger->warning("AndroidCallControlAPI getCallLogSearch: %s", e.what());
            return false;
        }
        if (tracing()) logger->trace("AndroidCallControlAPI getCallLogSearch: calling java");
        // The unsigned values cross as signed ints: up to 2147483647 they arrive unchanged, but
        // 4294967295 reaches Java as -1.
        jobject result = scope->CallStaticObjectMethod(searchMethod.cls(), searchMethod.id(), jfilter,
                                                       static_cast<jint>(startIndex), static_cast<jint>(maxItems),
                                                       static_cast<jint>(sort));
        // The outcome is noted before the filter's reference is dropped, so that reference is
        // released whether or not Java threw.
        const bool threw = scope.exception() != nullptr;
        scope->DeleteLocalRef(jfilter);
        if (threw) {
            if (logger->enabled(Container::LOG_WARNING)) logger->warning("native getCallLogSearch: Exception calling java");
            return false;
        }
        if (!result) {
            if (logger->enabled(Container::LOG_WARNING)) logger->warning("native getCallLogSearch: java returned null");
            return false;
        }
        SharedPtr<CallLogList>* holder = extractJCallLogListPeer(scope.env(), result);
        scope->DeleteLocalRef(result);
        // Two failures are caught: no holder, when the Java object's peer is released, and a
        // holder whose pointer is empty. *list therefore gets only a page that can be
        // dereferenced, as the trace below does.
        if (!holder || !*holder) {
            if (logger->enabled(Container::LOG_WARNING)) logger->warning("native getCallLogSearch: java returned a released list");
            return false;
        }
        *list = *holder;
        if (tracing()) logger->trace("AndroidCallControlAPI getCallLogSearch: %u entries", static_cast<unsigned>((*list)->items.size()));
        return true;
    }

    bool removeCallLogEntry(int entryId) override { return entryCall(removeMethod, "removeCallLogEntry", entryId); }

    bool updateCallLogEntry(int entryId) override { return entryCall(updateMethod, "updateCallLogEntry", entryId); }

    bool addCallLogEntry(SharedPtr<CallLog>&) override {
        logger->error("addCallLogEntry not implemented on this platform");
        return false;
    }

    // A null revision pointer is allowed: the caller then learns only whether Java has a revision.
    bool getRevision(std::string* revision) override {
        debug("getRevision");
        JVMScope scope;
        if (!revisionMethod.callable(scope, "getRevision")) return false;
        jobject text = scope->CallStaticObjectMethod(revisionMethod.cls(), revisionMethod.id());
        if (scope.exception() || !text) return false;  // no revision is no answer
        if (revision) *revision = scope.makestdstring(static_cast<jstring>(text));
        scope->DeleteLocalRef(text);
        return true;
    }

private:
    CommonPlugin::Peer::JavaPluginLifetime _java{&loadingMethod, unloadingMethod, "Can't call calls plugin loading",
                                                 "Can't call calls plugin unloading", logger};
};

}  // namespace

SharedPtr<CallControlAPI> CallControlAPI::instance() {
    // A function-local static is built once, even when several threads arrive together. Made after
    // this file's globals, it is destroyed before them, so the unloading method and the logger
    // pointer still exist when its destructor runs.
    static SharedPtr<CallControlAPI> theInstance(new AndroidCallControlAPI());
    return theInstance;
}
