// The system state answered by the application's static Java methods of DeviceStatePlugin.
// Stateless: every answer comes fresh from Java, on the calling thread's JNI environment.
#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "Container.h"
#include "ContainerJNI.h"
#include "JavaPluginLifetime.h"
#include "StaticMethod.h"
#include "SystemStateAPI.h"

using CommonPlugin::StringArrayList;
using CommonPlugin::Peer::StaticMethod;
using Container::JVMScope;
using Container::SharedPtr;

namespace {

// Must stay the first definition here: objects in one source file are initialised in order, and
// the StaticMethod objects below take this pointer in their constructors.
Container::Logger* const logger = Container::Logger::logger("android/AndroidSystemStateAPI");
// These class references are handed to the methods below and must be defined before them. The
// dollar sign in the second name is Java's binary form for a nested class.
Container::JNIClassGlobalReference deviceStateClass("com.norvane.vorla.service.systemstate.DeviceStatePlugin");
Container::JNIClassGlobalReference mobileNetworkClass("com.norvane.vorla.service.systemstate.DeviceStatePlugin$MobileNetwork");

// The third argument is the JNI descriptor and must match the Java declaration exactly, or the
// lookup fails: "(Z)J" takes a boolean and returns a long, "()F" takes nothing and returns a
// float. The CallStatic function used for a method further down has to agree with its return type
// here.
StaticMethod getFreeBlocksMethod(deviceStateClass, "getFreeBlocks", "(Z)J", logger);
StaticMethod getAvailableBlocksMethod(deviceStateClass, "getAvailableBlocks", "(Z)J", logger);
StaticMethod getAvailableBlocksPathMethod(deviceStateClass, "getAvailableBlocksPath", "(Ljava/lang/String;)J", logger);
StaticMethod getBlockSizePathMethod(deviceStateClass, "getBlockSizePath", "(Ljava/lang/String;)J", logger);
StaticMethod getBlockSizeMethod(deviceStateClass, "getBlockSize", "(Z)J", logger);
StaticMethod getBatStatusMethod(deviceStateClass, "getBatStatus", "()F", logger);
StaticMethod isChargingMethod(deviceStateClass, "isCharging", "()Z", logger);
StaticMethod accessNetworkStrengthMethod(deviceStateClass, "accessNetworkStrength", "()F", logger);
StaticMethod wifiSignalStrengthMethod(deviceStateClass, "wifiSignalStrength", "()F", logger);
StaticMethod getSpeakerMethod(deviceStateClass, "getSpeaker", "()Z", logger);
StaticMethod hasTelephonyMethod(deviceStateClass, "hasTelephony", "()Z", logger);
StaticMethod setSpeakerMethod(deviceStateClass, "setSpeaker", "(Z)V", logger);
StaticMethod setWallpaperMethod(deviceStateClass, "setWallpaper", "(Ljava/lang/String;)V", logger);
StaticMethod getScreenHeightMethod(deviceStateClass, "getScreenHeight", "()I", logger);
StaticMethod getScreenWidthMethod(deviceStateClass, "getScreenWidth", "()I", logger);
StaticMethod getDeviceNameMethod(deviceStateClass, "getDeviceName", "()Ljava/lang/String;", logger);
StaticMethod pluginUnloadingMethod(deviceStateClass, "pluginUnloading", "()V", logger);
StaticMethod getAndroidVersionMethod(deviceStateClass, "getAndroidVersion", "()I", logger);

Container::JNIClassGlobalReference stringArrayListClass("com.norvane.vorla.util.StringArrayList");
// Stays null until the callback of MembersAtLoad stores it, and remains null if the lookup fails,
// so each use tests it first. It is atomic because the storing and the reading may happen on
// different threads.
std::atomic<jmethodID> asArrayMethod(nullptr);

StaticMethod getContentLockListMethod(deviceStateClass, "getContentLockList", "()Lcom/norvane/vorla/util/StringArrayList;",
                                      logger);
// The leading bracket in the descriptor means an array, so the result is walked as a jobjectArray.
StaticMethod getMobileNetworksMethod(deviceStateClass, "getMobileNetworks",
                                     "()[Lcom/norvane/vorla/service/systemstate/DeviceStatePlugin$MobileNetwork;", logger);

// Filled like asArrayMethod. getMobileNetworks needs all three and gives up if one is null.
std::atomic<jfieldID> networkIdField(nullptr);
std::atomic<jfieldID> networkNameField(nullptr);
std::atomic<jfieldID> networkReadyField(nullptr);

// Takes the result of a member lookup. A failed GetMethodID or GetFieldID leaves a Java exception
// pending, and most JNI calls are not allowed in that state, so it is cleared here before the next
// lookup runs. The id then becomes null, which callers read as not available.
template <class Id>
Id checked(JNIEnv* env, Id id, const char* what) {
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        logger->error("AndroidSystemStateAPI: no %s", what);
        return nullptr;
    }
    return id;
}

// Its only purpose is its constructor, which registers the lookups to run once the JVM is there.
// The single object is defined after the class references and the atomics, so these are
// initialised before the callback is registered.
struct MembersAtLoad {
    MembersAtLoad() {
        JVMScope::whenJVMReady([](JNIEnv* env) {
            // Without the class there is nothing to look up; asArrayMethod stays null, and only
            // the content lock list fails for it.
            if (stringArrayListClass.cls())
                asArrayMethod.store(checked(env, env->GetMethodID(stringArrayListClass.cls(), "asArray", "()[Ljava/lang/String;"),
                                            "StringArrayList.asArray"));
            if (!mobileNetworkClass.cls()) return;
            networkIdField.store(checked(env, env->GetFieldID(mobileNetworkClass.cls(), "id", "Ljava/lang/String;"), "field id"));
            networkNameField.store(
                checked(env, env->GetFieldID(mobileNetworkClass.cls(), "name", "Ljava/lang/String;"), "field name"));
            networkReadyField.store(checked(env, env->GetFieldID(mobileNetworkClass.cls(), "ready", "Z"), "field ready"));
        });
    }
} membersAtLoad;

// The text goes through "%s" so that a percent sign in it is never taken as a format.
void trace(const char* text) {
    if (logger->enabled(Container::LOG_TRACE)) logger->trace("%s", text);
}

void warning(const char* text) {
    if (logger->enabled(Container::LOG_WARNING)) logger->warning("%s", text);
}

// The phone's figures are 32-bit: a count beyond their range is reported as its limit rather
// than as its wrapped low half.
int32_t figure(jlong value) {
    // For example, 3000000000 blocks are reported as 2147483647, where a plain cast would give
    // -1294967296.
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// A float that JSON can carry; NaN or an infinity from Java is a failed reading.
bool finite(float value, const char* text) {
    // An output stream would write such a value as "nan" or "inf", which no JSON parser has to
    // accept.
    if (std::isfinite(value)) return true;
    warning(text);
    return false;
}

// One static call of the kinds below; false (with the warning) when Java threw or the method is
// not there. Nothing more is called once an exception was taken.
template <class R, class Call>
bool call(JVMScope& scope, const StaticMethod& method, const char* failure, Call invoke, R* result) {
    // Checked first because the invocation below uses the class and method id directly. On this
    // path, as after an exception, the result keeps its old value.
    if (!method.callable(scope, failure)) return false;
    // The value is held back in a local: what a JNI call returns while an exception is pending has
    // no meaning, so it reaches the caller only after javaThrew has said no.
    const R value = invoke(scope.env(), method.cls(), method.id());
    if (CommonPlugin::Peer::javaThrew(scope, logger, "%s", failure)) return false;
    *result = value;
    return true;
}

// The typed wrappers from here on differ only in the JNI function they invoke and in how they
// convert the result. Each writes its output only after the call succeeded, and dereferences it
// without a test, so callers sort out null pointers beforehand.
bool callFloat(JVMScope& scope, const StaticMethod& m, const char* failure, float* out) {
    jfloat v = 0;
    if (!call(scope, m, failure, [](JNIEnv* e, jclass c, jmethodID id) { return e->CallStaticFloatMethod(c, id); }, &v)) return false;
    *out = static_cast<float>(v);
    return true;
}

bool callBool(JVMScope& scope, const StaticMethod& m, const char* failure, bool* out) {
    // A jboolean is an unsigned byte; comparing it with JNI_FALSE yields a real bool whatever
    // non-zero value comes back.
    jboolean v = JNI_FALSE;
    if (!call(scope, m, failure, [](JNIEnv* e, jclass c, jmethodID id) { return e->CallStaticBooleanMethod(c, id); }, &v))
        return false;
    *out = v != JNI_FALSE;
    return true;
}

bool callInt(JVMScope& scope, const StaticMethod& m, const char* failure, int* out) {
    jint v = 0;
    if (!call(scope, m, failure, [](JNIEnv* e, jclass c, jmethodID id) { return e->CallStaticIntMethod(c, id); }, &v)) return false;
    *out = static_cast<int>(v);
    return true;
}

// The flag selects the storage on the Java side: true asks for the external one, false for the
// internal. The long is narrowed by figure, so a huge count ends at the 32-bit limit.
bool callLong(JVMScope& scope, const StaticMethod& m, const char* failure, bool external, int32_t* out) {
    jlong v = 0;
    const jboolean which = external ? JNI_TRUE : JNI_FALSE;
    if (!call(scope, m, failure, [which](JNIEnv* e, jclass c, jmethodID id) { return e->CallStaticLongMethod(c, id, which); }, &v))
        return false;
    *out = figure(v);
    return true;
}

// The path reference stays the caller's: it is used for two calls in a row and released there.
bool callLongOfPath(JVMScope& scope, const StaticMethod& m, const char* failure, jstring path, int32_t* out) {
    jlong v = 0;
    if (!call(scope, m, failure, [path](JNIEnv* e, jclass c, jmethodID id) { return e->CallStaticLongMethod(c, id, path); }, &v))
        return false;
    *out = figure(v);
    return true;
}

// A Java text that must be there; false for null.
bool text(JVMScope& scope, jobject object, std::string* out) {
    if (!object) return false;
    *out = scope.makestdstring(static_cast<jstring>(object));
    // Consumes the reference it was given, so the caller must not touch the object again. This
    // keeps loops over Java arrays from piling up local references, whose number the JVM may
    // limit.
    scope->DeleteLocalRef(object);
    return true;
}

// The strings of a Java StringArrayList, into a new native list. False (nothing replaced) when
// asArray throws, answers null or holds a null entry.
bool loadStringArrayToList(JVMScope& scope, SharedPtr<StringArrayList>* list, jobject javaList) {
    // With no place to put the list, the call counts as done and Java is not asked.
    if (!list) return true;
    if (!asArrayMethod.load()) {
        warning("AndroidSystemStateAPI: StringArrayList.asArray not available");
        return false;
    }
    jobject array = scope->CallObjectMethod(javaList, asArrayMethod.load());
    // The exception is looked at before the array is used, since the returned reference means
    // nothing after a throw.
    if (scope.exception()) {
        logger->error("Can't get g_asFieldArrayMID!");
        return false;
    }
    if (!array) {
        warning("AndroidSystemStateAPI: StringArrayList.asArray returned null");
        return false;
    }
    jobjectArray strings = static_cast<jobjectArray>(array);
    const jsize length = scope->GetArrayLength(strings);
    // The strings are gathered in a new list that is assigned to the caller's pointer only at the
    // end, so a failure halfway leaves the old list in place.
    SharedPtr<StringArrayList> filled(new StringArrayList());
    for (jsize i = 0; i < length; ++i) {
        jobject element = scope->GetObjectArrayElement(strings, i);
        std::string entry;
        // The exception test comes first and short-circuits, so text is not run on an element that
        // could not be fetched. The element's reference is released inside text, and the array's
        // has to be released on this early exit too.
        if (scope.exception() || !text(scope, element, &entry)) {
            warning("AndroidSystemStateAPI: getContentLockList holds a null entry");
            scope->DeleteLocalRef(array);
            return false;
        }
        filled->add(entry);
    }
    scope->DeleteLocalRef(array);
    *list = filled;
    return true;
}

// Each method opens its own JVMScope for the thread it is called on and keeps no reading between
// calls, so the object has no state for callers to share. A null output pointer mostly means that
// the figure is not wanted and counts as success. After a false result the outputs must be
// disregarded, since some may already have been written.
class AndroidSystemStateAPI : public SystemStateAPI {
public:
    AndroidSystemStateAPI() { trace("AndroidSystemStateAPI created"); }

    ~AndroidSystemStateAPI() override {
        if (logger->enabled(Container::LOG_DEBUG)) logger->debug("AndroidSystemStateAPI destroyed");
    }

    bool getBatteryStatus(float* level, bool* charging, int* androidVersion) override {
        trace("AndroidSystemStateAPI getBatteryStatus");
        const char* const failure = "AndroidSystemStateAPI: exception calling getBatStatus / isCharging";
        JVMScope scope;
        if (level) {
            // The level is stored before it is tested, so a NaN from Java is already in the
            // caller's variable when false is returned.
            if (!callFloat(scope, getBatStatusMethod, failure, level)) return false;
            if (!finite(*level, "AndroidSystemStateAPI: getBatStatus returned no number")) return false;
        }
        // Every later reading is tried only if those before it succeeded; the Java version method
        // is not called after a failed charging query.
        if (charging && !callBool(scope, isChargingMethod, failure, charging)) return false;
        if (androidVersion && !callInt(scope, getAndroidVersionMethod, failure, androidVersion)) return false;
        return true;
    }

    bool getAccessNetworkStrength(float* strength, int* androidVersion) override {
        trace("AndroidSystemStateAPI getAccessNetworkStrength");
        // Without a strength pointer nothing is asked at all, so androidVersion is left as it was
        // even if it was given.
        if (!strength) return true;
        const char* const failure = "AndroidSystemStateAPI: exception calling accessNetworkStrength";
        JVMScope scope;
        if (!callFloat(scope, accessNetworkStrengthMethod, failure, strength)) return false;
        if (!finite(*strength, "AndroidSystemStateAPI: accessNetworkStrength returned no number")) return false;
        // The version is optional: a null pointer makes this true without a call, otherwise the
        // outcome of the call decides.
        return !androidVersion || callInt(scope, getAndroidVersionMethod, failure, androidVersion);
    }

    bool getWifiSignalStrength(float* strength) override {
        trace("AndroidSystemStateAPI getWifiSignalStrength");
        if (!strength) return true;
        JVMScope scope;
        if (!callFloat(scope, wifiSignalStrengthMethod, "AndroidSystemStateAPI: exception calling wifiSignalStrength", strength))
            return false;
        return finite(*strength, "AndroidSystemStateAPI: wifiSignalStrength returned no number");
    }

    bool getMemoryStatus(int32_t* totalInternal, int32_t* freeInternal, int32_t* blockSizeInternal, int32_t* totalExternal,
                         int32_t* freeExternal, int32_t* blockSizeExternal) override {
        trace("AndroidSystemStateAPI getMemoryStatus");
        const char* const failure = "AndroidSystemStateAPI: exception calling getFreeBytes / getTotalBytes";
        JVMScope scope;
        // One row per figure: the Java method, the storage flag and the place for the result. The
        // rows hold references to the file-level method objects, so nothing is copied. Rows with a
        // null place are skipped, and that is how a request for one storage makes only three
        // calls.
        const struct {
            const StaticMethod& method;
            bool external;
            int32_t* out;
        } calls[] = {
            {getFreeBlocksMethod, false, freeInternal},     {getFreeBlocksMethod, true, freeExternal},
            {getAvailableBlocksMethod, false, totalInternal}, {getAvailableBlocksMethod, true, totalExternal},
            {getBlockSizeMethod, false, blockSizeInternal}, {getBlockSizeMethod, true, blockSizeExternal},
        };
        // Stops at the first failure; figures from earlier rows have been written by then.
        for (const auto& c : calls)
            if (c.out && !callLong(scope, c.method, failure, c.external, c.out)) return false;
        return true;
    }

    bool getMemoryStatusPath(const std::string& path, int32_t* freeBlocks, int32_t* blockSize) override {
        trace("AndroidSystemStateAPI getMemoryStatus");
        const char* const failure = "AndroidSystemStateAPI: exception calling getAvailableBlocksPath/getBlockSizePath";
        JVMScope scope;
        // Tested here because the string is made straight from the scope, before the callable
        // check inside the wrappers gets its turn.
        if (!scope.valid()) return false;
        jstring jpath = scope.makejstring(path);
        // The second query runs only if the first succeeded or was not wanted. Both outcomes meet
        // in ok, so the string reference is released on one path for success and failure alike.
        const bool ok = (!freeBlocks || callLongOfPath(scope, getAvailableBlocksPathMethod, failure, jpath, freeBlocks)) &&
                        (!blockSize || callLongOfPath(scope, getBlockSizePathMethod, failure, jpath, blockSize));
        scope->DeleteLocalRef(jpath);
        return ok;
    }

    bool getSpeaker() override {
        trace("AndroidSystemStateAPI getSpeaker");
        JVMScope scope;
        bool on = false;
        // The interface has no way to report a failure here, so a failed call reads as speaker
        // off.
        return callBool(scope, getSpeakerMethod, "AndroidSystemStateAPI: exception calling getSpeaker ", &on) && on;
    }

    bool setSpeaker(bool on) override {
        trace("AndroidSystemStateAPI setSpeaker ");
        JVMScope scope;
        const char* const failure = "AndroidSystemStateAPI: exception calling setSpeaker ";
        if (!setSpeakerMethod.callable(scope, failure)) return false;
        scope->CallStaticVoidMethod(setSpeakerMethod.cls(), setSpeakerMethod.id(), on ? JNI_TRUE : JNI_FALSE);
        // The Java method returns nothing, so a missing exception is the only sign that the switch
        // was made.
        return !CommonPlugin::Peer::javaThrew(scope, logger, "%s", failure);
    }

    bool setWallpaper(const std::string& path) override {
        JVMScope scope;
        const char* const failure = "AndroidSystemStateAPI: exception calling setWallpaper ";
        // Done before the Java string is made, so this early return has no reference to release.
        if (!setWallpaperMethod.callable(scope, failure)) return false;
        jstring jpath = scope.makejstring(path);
        scope->CallStaticVoidMethod(setWallpaperMethod.cls(), setWallpaperMethod.id(), jpath);
        // The outcome is taken before the clean-up and returned after it, so the string is
        // released whether or not Java threw.
        const bool threw = CommonPlugin::Peer::javaThrew(scope, logger, "%s", failure);
        scope->DeleteLocalRef(jpath);
        return !threw;
    }

    bool getScreenHeight(int* height) override {
        if (!height) return true;
        JVMScope scope;
        return callInt(scope, getScreenHeightMethod, "AndroidSystemStateAPI: exception calling getScreenHeight", height);
    }

    bool getScreenWidth(int* width) override {
        if (!width) return true;
        JVMScope scope;
        return callInt(scope, getScreenWidthMethod, "AndroidSystemStateAPI: exception calling getScreenWidth", width);
    }

    bool getDeviceName(std::string* name) override {
        if (!name) return true;
        const char* const failure = "AndroidSystemStateAPI: exception calling getDeviceName";
        JVMScope scope;
        jobject result = nullptr;
        if (!call(scope, getDeviceNameMethod, failure,
                  [](JNIEnv* e, jclass c, jmethodID id) { return e->CallStaticObjectMethod(c, id); }, &result))
            return false;
        // A null name is a failure here and not an empty name; text fills the caller's string only
        // if there was one, and releases the reference.
        if (!text(scope, result, name)) {
            warning("AndroidSystemStateAPI: getDeviceName returned null");
            return false;
        }
        return true;
    }

    bool getContentList(SharedPtr<StringArrayList>* list) override {
        JVMScope scope;
        // Called without the wrapper used elsewhere, so the callable test and the exception test
        // are spelled out in this method.
        if (!getContentLockListMethod.callable(scope, "getContentList")) return false;
        jobject javaList = scope->CallStaticObjectMethod(getContentLockListMethod.cls(), getContentLockListMethod.id());
        if (scope.exception()) return false;
        if (!javaList) {
            warning("AndroidSystemStateAPI: getContentLockList returned null");
            return false;
        }
        // With a null list pointer Java has still been asked, but its answer is then dropped and
        // the result is true.
        const bool ok = loadStringArrayToList(scope, list, javaList);
        scope->DeleteLocalRef(javaList);
        return ok;
    }

    bool hasTelephony() override {
        trace("AndroidSystemStateAPI hasTelephony");
        JVMScope scope;
        bool present = false;
        // A failed call and a phone without telephony give the same false.
        return callBool(scope, hasTelephonyMethod, "AndroidSystemStateAPI: exception calling hasTelephony", &present) && present;
    }

    bool getMobileNetworks(SharedPtr<MobileNetworkList>* list) override {
        if (!list) return true;
        JVMScope scope;
        const char* const failure = "AndroidSystemStateAPI: exception calling getMobileNetworks";
        jobject result = nullptr;
        if (!call(scope, getMobileNetworksMethod, failure,
                  [](JNIEnv* e, jclass c, jmethodID id) { return e->CallStaticObjectMethod(c, id); }, &result))
            return false;
        if (!result) {
            warning("AndroidSystemStateAPI: getMobileNetworks returned null");
            return false;
        }
        // Reading a field with a null id is undefined in JNI and may bring the process down, so
        // the ids are checked before the array is walked. The array reference is released here
        // because the common clean-up below is not reached.
        if (!networkIdField.load() || !networkNameField.load() || !networkReadyField.load()) {
            warning("AndroidSystemStateAPI: MobileNetwork fields not available");
            scope->DeleteLocalRef(result);
            return false;
        }
        jobjectArray array = static_cast<jobjectArray>(result);
        const jsize length = scope->GetArrayLength(array);
        if (logger->enabled(Container::LOG_TRACE)) logger->trace("Array length: %d", static_cast<int>(length));
        // Built apart from the caller's list, which is replaced only when every network was read.
        SharedPtr<MobileNetworkList> networks(new MobileNetworkList());
        bool ok = true;
        for (jsize i = 0; i < length && ok; ++i) {
            jobject element = scope->GetObjectArrayElement(array, i);
            MobileNetwork network;
            // The order matters: the exception test guards the element, the null test guards the
            // field reads, and the name is read only once the id is there. The references returned
            // by GetObjectField are released by text.
            ok = !scope.exception() && element && text(scope, scope->GetObjectField(element, networkIdField.load()), &network.id) &&
                 text(scope, scope->GetObjectField(element, networkNameField.load()), &network.name);
            if (ok) {
                // A primitive field needs no null test or release, unlike the two strings.
                network.ready = scope->GetBooleanField(element, networkReadyField.load()) != JNI_FALSE;
                networks->push_back(network);
            }
            // Released in each round, also for the element that ends the loop, so a long array
            // does not fill the local reference table.
            if (element) scope->DeleteLocalRef(element);
        }
        scope->DeleteLocalRef(result);
        // One network without an id or a name fails the whole answer; a shortened list is not
        // passed off as complete.
        if (!ok) {
            warning("AndroidSystemStateAPI: getMobileNetworks returned a network without id or name");
            return false;
        }
        *list = networks;
        return true;
    }

private:
    // As a member it lives exactly as long as the API object and is destroyed after the destructor
    // above has logged its line.
    CommonPlugin::Peer::JavaPluginLifetime _java{nullptr, pluginUnloadingMethod, "", "failure to unload device state plugin", logger};
};

}  // namespace

SharedPtr<SystemStateAPI> SystemStateAPI::instance() {
    // Created on the first call, and the language guarantees that this happens once even if
    // several threads arrive together. The static pointer keeps its own share, so the object stays
    // alive when the handlers drop theirs.
    static SharedPtr<SystemStateAPI> api(new AndroidSystemStateAPI());
    return api;
}
