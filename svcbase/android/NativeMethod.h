// How a unit registers its natives: each is a file-scope object of the unit that defines the
// function, registered with its Java class once the VM is known. Header-only, like PeerSupport.h.
#ifndef SVCBASE_ANDROID_NATIVEMETHOD_H
#define SVCBASE_ANDROID_NATIVEMETHOD_H

#include "ContainerJNI.h"

// `native_<fn>` registers the function `fn` as the Java method `name` of `cls`, a class
// reference. Keyed by the function, so two overloads of one Java name are two lines.
#define JAVA_NATIVE(cls, name, fn, sig) \
    Container::JNINativeMethod native_##fn(cls, name, sig, reinterpret_cast<void*>(&fn))

// One native of a peer class: `native_<name>` registers `function` as `name`.
#define PEER_NATIVE(klass, name, sig, function) \
    Container::JNINativeMethod native_##name(klass.cls, #name, sig, reinterpret_cast<void*>(function))

#endif
