// JNI entry points of the host, found by their exported names.
#include <jni.h>

#include "ContainerJNI.h"
#include "HttpHost.h"

namespace {
// Looked up at first use, so JNI_OnLoad can log without relying on the order of static
// initialisers.
Container::Logger* logger() {
    static Container::Logger* l = Container::Logger::logger("android/jni");
    return l;
}
}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* reserved) {
    (void)reserved;
    try {
        logger()->debug("JNI_OnLoad");
        // The VM is stored first, so that it is already set when the host is made on the next
        // line.
        Container::JVMScope::setJVM(vm);
        Container::HttpHost::instance();
    } catch (const std::exception& e) {
        logger()->error("%s", e.what());
    } catch (...) {
        // Called by the VM: nothing may cross into it.
        logger()->error("the host could not be made: unknown exception");
    }
    // The JNI version asked for. It is returned after a caught failure too, so the VM still loads
    // the library and the failure shows only in the log.
    return 0x10002;
}

JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void* reserved) {
    (void)vm;
    (void)reserved;
    try {
        logger()->debug("JNI_OnUnload");
        Container::JVMScope::shutdown();
    } catch (...) {
        // Called by the VM while the library goes: nothing may cross into it.
    }
}

// The VM finds this by package, class and method name, so a rename on the Java side needs the same
// here. loader is a local reference, good only until this call returns.
JNIEXPORT void JNICALL Java_com_norvane_vorla_service_NativeComponents_init(JNIEnv* env, jclass, jobject loader) {
    Container::nativeBoundaryVoid(env, [&] { Container::JVMScope::setClassLoader(loader); });
}

JNIEXPORT void JNICALL Java_com_norvane_vorla_service_httphost_HttpHostJNI_start(JNIEnv* env, jclass) {
    Container::nativeBoundaryVoid(env, [] { Container::HttpHost::instance()->start(); });
}

JNIEXPORT void JNICALL Java_com_norvane_vorla_service_httphost_HttpHostJNI_stop(JNIEnv* env, jclass) {
    Container::nativeBoundaryVoid(env, [] { Container::HttpHost::instance()->stop(); });
}

JNIEXPORT void JNICALL Java_com_norvane_vorla_service_httphost_HttpHostJNI_join(JNIEnv* env, jclass) {
    Container::nativeBoundaryVoid(env, [] { Container::HttpHost::instance()->join(); });
}

JNIEXPORT jboolean JNICALL Java_com_norvane_vorla_service_httphost_HttpHostJNI_isRunning(JNIEnv* env, jclass) {
    // JNI_TRUE and JNI_FALSE are plain ints; the casts make the value passed in and the lambda's
    // result both jboolean.
    return Container::nativeBoundary(env, static_cast<jboolean>(JNI_FALSE), [] {
        return static_cast<jboolean>(Container::HttpHost::instance()->isRunning() ? JNI_TRUE : JNI_FALSE);
    });
}

}  // extern "C"
