/*
 * Carries bytes written to a Java object into a std::ostream whose address the object keeps in its
 * long field `peer`. makeJOstream passes the address to the (J)V constructor; the write natives
 * get it back through streamOf and put single bytes or copied array slices into the stream. They
 * share one file-scope class reference, whose constructor and field ids must have been found by
 * resolveIds before they are used.
 */
#include "android/AndroidOstreamPeer.h"

#include <stdint.h>

#include "Container.h"
#include "ContainerJNI.h"
#include "android/PeerSupport.h"

namespace {
Container::Logger* logger = Container::Logger::logger("AndroidOstreamPeer");
CommonPlugin::Peer::PeerClass ostreamClass("com.norvane.vorla.util.ostream");

// Looked up on first use, once the class is resolved. (Not from a load-time callback: one left
// pending by a library unloaded before the VM came would run code that is gone.)
bool resolveIds(JNIEnv* env) {
    // A failed lookup is not final: ready() tries again on each call until both ids are there.
    if (ostreamClass.ready(env)) return true;
    // Logged only when the class itself was found, so the message really means a missing member.
    if (ostreamClass.cls.cls()) logger->error("com.norvane.vorla.util.ostream lacks <init>(J)V or the field peer");
    return false;
}

// The stream the Java object borrows; null (with a Java exception pending) when there is none.
std::ostream* streamOf(JNIEnv* env, jobject self) {
    if (!resolveIds(env)) {
        Container::throwJavaException(env, "java/lang/IllegalStateException", "ostream natives are not ready");
        return nullptr;
    }
    // The field id is valid only after resolveIds has succeeded, hence the order.
    jlong peer = env->GetLongField(self, ostreamClass.peer.load());
    if (peer == 0) {
        Container::throwJavaException(env, "java/io/IOException", "ostream has no native stream");
        return nullptr;
    }
    return reinterpret_cast<std::ostream*>(static_cast<intptr_t>(peer));
}

// Copies the slice out of the Java array in bounded chunks and writes it as unformatted output.
void writeSlice(JNIEnv* env, std::ostream& out, jbyteArray array, jint offset, jint count) {
    // A fixed stack buffer keeps memory use the same for any array size: 40000 bytes go out as
    // 16384, 16384 and 7232.
    jbyte buffer[16384];
    while (count > 0) {
        jint n = count < static_cast<jint>(sizeof(buffer)) ? count : static_cast<jint>(sizeof(buffer));
        env->GetByteArrayRegion(array, offset, n, buffer);
        // After a failed copy the buffer does not hold this chunk, so nothing more is written;
        // earlier chunks are already in the stream.
        if (env->ExceptionCheck()) return;
        out.write(reinterpret_cast<const char*>(buffer), n);
        offset += n;
        count -= n;
    }
}

void JNICALL nativeWriteByte(JNIEnv* env, jobject self, jint b) {
    Container::nativeBoundaryVoid(env, [&] {
        std::ostream* out = streamOf(env, self);
        if (out == nullptr) return;
        // Only the low eight bits count, as in java.io.OutputStream.write(int): 0x1FF and -1 both
        // write the byte 0xFF.
        out->put(static_cast<char>(b & 0xFF));
    });
}

void JNICALL nativeWriteRange(JNIEnv* env, jobject self, jbyteArray array, jint offset, jint count) {
    Container::nativeBoundaryVoid(env, [&] {
        if (array == nullptr) {
            Container::throwJavaException(env, "java/lang/NullPointerException", "byte array is null");
            return;
        }
        jsize length = env->GetArrayLength(array);
        // Subtracting avoids the overflow that offset + count could have; the sign checks come
        // first so that length - count cannot overflow either. For 10 bytes, offset 4 with count 6
        // passes (4 > 4 is false), while count 7 is refused (4 > 3).
        if (offset < 0 || count < 0 || offset > length - count) {
            Container::throwJavaException(
                env, "java/lang/IndexOutOfBoundsException",
                Container::StringUtility::format("offset %d and count %d outside an array of %d bytes",
                                                 static_cast<int>(offset), static_cast<int>(count),
                                                 static_cast<int>(length)));
            return;
        }
        std::ostream* out = streamOf(env, self);
        if (out == nullptr) return;
        logger->trace("Writing %d bytes to output buffer", static_cast<int>(count));
        writeSlice(env, *out, array, offset, count);
    });
}

void JNICALL nativeWriteArray(JNIEnv* env, jobject self, jbyteArray array) {
    Container::nativeBoundaryVoid(env, [&] {
        if (array == nullptr) {
            Container::throwJavaException(env, "java/lang/NullPointerException", "byte array is null");
            return;
        }
        std::ostream* out = streamOf(env, self);
        if (out == nullptr) return;
        jsize length = env->GetArrayLength(array);
        logger->trace("Writing %d bytes to output buffer", static_cast<int>(length));
        // The slice is the whole array, so no range check is needed; an empty array writes
        // nothing, though it still needs a stream.
        writeSlice(env, *out, array, 0, length);
    });
}

// These objects must stay below ostreamClass: file-scope objects of one source are constructed in
// order, and each takes its class reference. The three overloads share the Java name and differ
// only by signature.
Container::JNINativeMethod writeByteNative(ostreamClass.cls, "write", "(I)V", reinterpret_cast<void*>(&nativeWriteByte));
Container::JNINativeMethod writeRangeNative(ostreamClass.cls, "write", "([BII)V",
                                            reinterpret_cast<void*>(&nativeWriteRange));
Container::JNINativeMethod writeArrayNative(ostreamClass.cls, "write", "([B)V",
                                            reinterpret_cast<void*>(&nativeWriteArray));
}  // namespace

jobject makeJOstream(std::ostream& stream) {
    Container::JVMScope scope;
    JNIEnv* env = scope.env();
    if (env == nullptr || !resolveIds(env)) Container::raiseError("Can't create Ostream object - constructor failed");
    jobject object = env->NewObject(ostreamClass.cls.cls(), ostreamClass.constructor.load(),
                                    static_cast<jlong>(reinterpret_cast<intptr_t>(&stream)));
    if (scope.exception() != nullptr || object == nullptr)
        Container::raiseError("Can't create Ostream object - constructor failed");
    return scope.popFrame(object);
}
