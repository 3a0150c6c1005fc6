/*
 * Answers a request for a contact's picture by letting Java write the body, and attaches an opened
 * file to a picture record. send settles the 304, the method lookup and the Java stream first,
 * while an error status is still possible; then it commits the headers and calls Java. The method
 * id is kept in an atomic shared by concurrent requests. openContactLogo sets the path and file
 * that readablePath chooses between.
 */
#include "AndroidLogoResource.h"

#include <errno.h>
#include <jni.h>

#include <atomic>
#include <exception>

#include "AddressBookAPI.h"
#include "Container.h"
#include "ContainerJNI.h"
#include "Reply.h"
#include "android/AndroidOstreamPeer.h"

namespace {

Container::Logger* const logger = Container::Logger::logger("android/AndroidLogoResource");
Container::JNIClassGlobalReference contactsPluginClass("com.norvane.vorla.service.phonebook.ContactsPlugin");
std::atomic<jmethodID> streamLogoId(nullptr);

const char* const SEND_FAILED = "internal error : cant send logo resource";

// A failed lookup stores null, so the next request tries again; once found, the id is reused.
jmethodID streamLogo(JNIEnv* env) {
    if (!streamLogoId.load() && contactsPluginClass.cls()) {
        jmethodID m = env->GetStaticMethodID(contactsPluginClass.cls(), "streamLogo", "(JLjava/io/OutputStream;)V");
        // JNI forbids most calls while an exception such as NoSuchMethodError is pending.
        if (env->ExceptionCheck()) env->ExceptionClear();
        streamLogoId.store(m);
    }
    return streamLogoId.load();
}

// The Java stream over the response, or null when it cannot be made.
jobject javaStream(std::ostream& out) {
    try {
        return makeJOstream(out);
    } catch (const std::exception& e) {
        logger->error("%s", e.what());
        return nullptr;
    }
}

}  // namespace

bool AndroidLogoResource::send(Container::HttpRequest& request, Container::HttpResponse& response) {
    const std::string tag = CommonPlugin::entityTag(revision);
    if (CommonPlugin::answeredNotModified(request, response, tag)) return true;
    Container::JVMScope scope;
    jmethodID method = scope.valid() ? streamLogo(scope.env()) : nullptr;
    // Each step needs the one before, so the single null test on out covers a missing JVM, method
    // or stream.
    jobject out = method ? javaStream(response.outputStream()) : nullptr;
    if (!out) {
        // Nothing is committed yet: the client gets a clean error.
        logger->error("ContactsPlugin.streamLogo is not available");
        CommonPlugin::writeError(response, 500, SEND_FAILED);
        return false;
    }
    // The Java side writes the body into the stream taken above.
    CommonPlugin::Reply reply(response, 200);
    reply.header("Content-Type", mimeType).header("Etag", tag).cache(CommonPlugin::LIST_CACHE_CONTROL);
    Container::markStoredFile(response);
    reply.done();
    // The cast matters: a variadic call does not convert its arguments, and J in the signature
    // expects exactly a jlong.
    scope->CallStaticVoidMethod(contactsPluginClass.cls(), method, static_cast<jlong>(contactId), out);
    if (jthrowable failure = scope.exception()) {
        // The 200 is out already: a second status would only land in the picture's bytes.
        logger->error("%s: %s", SEND_FAILED, Container::JVMScope::describe(scope.env(), failure).c_str());
        return false;
    }
    return true;
}

Container::SharedPtr<CommonPlugin::Resource> makeContactLogoResource() {
    return Container::SharedPtr<CommonPlugin::Resource>(new AndroidLogoResource());
}

bool openContactLogo(CommonPlugin::Resource& logo, const std::string& resolved) {
    AndroidLogoResource* picture = dynamic_cast<AndroidLogoResource*>(&logo);
    if (!picture) {
        errno = EINVAL;
        return false;
    }
    std::shared_ptr<const CommonPlugin::HandedFile> file = std::make_shared<const CommonPlugin::HandedFile>(resolved);
    if (!file->isFile()) {
        errno = file->isOpen() ? EINVAL : file->error();
        return false;
    }
    // Assigned only after the checks, so a refused file leaves the picture's former path and file
    // in place.
    picture->path = resolved;
    picture->file = file;
    return true;
}
