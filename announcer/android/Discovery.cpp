// The natives of com.norvane.vorla.service.discovery.Discovery, registered while the library
// loads. Each takes the process-wide discovery object, calls one operation and lets go of it.
#include <jni.h>

#include "ContainerJNI.h"
#include "DiscoveryAPI.h"
#include "NativeMethod.h"

namespace Container {

namespace {

// Carries Java calls over to the shared discovery object. The bodies run as lambdas inside
// nativeBoundary or nativeBoundaryVoid, so an error raised in one reaches Java as an exception
// instead of unwinding through JNI. No reference is cached between calls, so a call made after
// destroy works on a new object. The text setters share setField, and the JAVA_NATIVE lines at the
// end tie the functions to their Java names and signatures.
Logger* logger = Logger::logger("android/Discovery");

// Objects of one source file are initialised in the order of their definitions, so this has to
// stay above the JAVA_NATIVE lines that use it.
JNIClassGlobalReference discoveryClass("com.norvane.vorla.service.discovery.Discovery");

jboolean JNICALL DiscoveryJNI_start(JNIEnv* env, jobject) {
    // JNI_FALSE is the result handed back when the body fails; Java discards it while an exception
    // is pending. The lambda's return type is spelled out because JNI_TRUE and JNI_FALSE are int
    // constants, from which int would be deduced.
    return nativeBoundary<jboolean>(env, JNI_FALSE, [&]() -> jboolean {
        logger->debug("DiscoveryJNI_start called");
        SharedPtr<DiscoveryAPI> discovery = DiscoveryAPI::instance();
        return discovery->start() ? JNI_TRUE : JNI_FALSE;
    });
}

jboolean JNICALL DiscoveryJNI_update(JNIEnv* env, jobject) {
    return nativeBoundary<jboolean>(env, JNI_FALSE, [&]() -> jboolean {
        logger->debug("DiscoveryJNI_update called");
        SharedPtr<DiscoveryAPI> discovery = DiscoveryAPI::instance();
        return discovery->update() ? JNI_TRUE : JNI_FALSE;
    });
}

jboolean JNICALL DiscoveryJNI_stop(JNIEnv* env, jobject) {
    return nativeBoundary<jboolean>(env, JNI_FALSE, [&]() -> jboolean {
        logger->debug("DiscoveryJNI_stop called");
        SharedPtr<DiscoveryAPI> discovery = DiscoveryAPI::instance();
        return discovery->stop() ? JNI_TRUE : JNI_FALSE;
    });
}

// A running discovery is not dropped: the caller gets the error and may stop it first.
void JNICALL DiscoveryJNI_destroy(JNIEnv* env, jobject) {
    nativeBoundaryVoid(env, [&]() {
        logger->debug("DiscoveryJNI_destroy called");
        SharedPtr<DiscoveryAPI> discovery = DiscoveryAPI::instance();
        // Raising leaves the lambda, so destroy() below is not reached. Only RUNNING is refused:
        // an idle or a stopped object passes.
        if (discovery->state() == RUNNING) raiseError("Discovery was not stopped before destroying");
        DiscoveryAPI::destroy();
        discovery.reset();
    });
}

// Not a pure query: instance() makes the object when there is none, so asking after destroy gives
// the state of a new one.
jint JNICALL DiscoveryJNI_state(JNIEnv* env, jobject) {
    return nativeBoundary<jint>(env, 0, [&]() -> jint {
        logger->debug("DiscoveryJNI_state called");
        SharedPtr<DiscoveryAPI> discovery = DiscoveryAPI::instance();
        return static_cast<jint>(discovery->state());
    });
}

typedef void (DiscoveryAPI::*Setter)(const std::string&);

// The setters differ only in the member function and the log text, so both are passed in. The log
// names the setter but not the value.
void setField(JNIEnv* env, jstring value, Setter setter, const char* message) {
    nativeBoundaryVoid(env, [&]() {
        JVMScope scope(env);
        logger->debug("%s", message);
        // Throwing in JNI only leaves an exception pending and C++ runs on, so the return is what
        // keeps a null from reaching makestdstring.
        if (!value) {
            throwJavaException(env, "java/lang/IllegalArgumentException", "the text must not be null");
            return;
        }
        SharedPtr<DiscoveryAPI> discovery = DiscoveryAPI::instance();
        const std::string text = scope.makestdstring(value);
        ((*discovery).*setter)(text);
    });
}

void JNICALL setManufacturer(JNIEnv* env, jobject, jstring value) {
    setField(env, value, &DiscoveryAPI::setManufacturer, "setManufacturer called");
}
void JNICALL setModelName(JNIEnv* env, jobject, jstring value) {
    setField(env, value, &DiscoveryAPI::setModelName, "setModelName called");
}
void JNICALL setModelNumber(JNIEnv* env, jobject, jstring value) {
    setField(env, value, &DiscoveryAPI::setModelNumber, "setModelNumber called");
}
void JNICALL setApplicationName(JNIEnv* env, jobject, jstring value) {
    setField(env, value, &DiscoveryAPI::setApplicationName, "setApplicationName called");
}
void JNICALL setDeviceDescription(JNIEnv* env, jobject, jstring value) {
    setField(env, value, &DiscoveryAPI::setDeviceDescription, "setDeviceDescription called");
}
void JNICALL setUserFriendlyName(JNIEnv* env, jobject, jstring value) {
    setField(env, value, &DiscoveryAPI::setUserFriendlyName, "setUserFriendlyName called");
}

JAVA_NATIVE(discoveryClass, "start", DiscoveryJNI_start, "()Z");
JAVA_NATIVE(discoveryClass, "update", DiscoveryJNI_update, "()Z");
JAVA_NATIVE(discoveryClass, "stop", DiscoveryJNI_stop, "()Z");
JAVA_NATIVE(discoveryClass, "destroy", DiscoveryJNI_destroy, "()V");
JAVA_NATIVE(discoveryClass, "getState", DiscoveryJNI_state, "()I");
JAVA_NATIVE(discoveryClass, "setManufacturer", setManufacturer, "(Ljava/lang/String;)V");
JAVA_NATIVE(discoveryClass, "setModelName", setModelName, "(Ljava/lang/String;)V");
JAVA_NATIVE(discoveryClass, "setModelNumber", setModelNumber, "(Ljava/lang/String;)V");
JAVA_NATIVE(discoveryClass, "setApplicationName", setApplicationName, "(Ljava/lang/String;)V");
JAVA_NATIVE(discoveryClass, "setDeviceDescription", setDeviceDescription, "(Ljava/lang/String;)V");
JAVA_NATIVE(discoveryClass, "setUserFriendlyName", setUserFriendlyName, "(Ljava/lang/String;)V");

}  // namespace

}  // namespace Container
