// Java peer of a contact's picture: com.norvane.vorla.service.phonebook.LogoResource, whose native
// record is always an AndroidLogoResource. There is no path setter: only a request names a path,
// and Java is given the name of the file opened for it.
#include "AddressBookAPI.h"
#include "AndroidLogoResource.h"
#include "ContactPeers.h"
#include "PeerSupport.h"

namespace Peer = CommonPlugin::Peer;
using CommonPlugin::Resource;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/LogoResourcePeer");
Peer::PeerClass peerClass("com.norvane.vorla.service.phonebook.LogoResource", "LogoResource");

// Holders are typed by the base Resource, so contactId and the opened file are reached through
// this checked cast. A cast of a pointer gives null on a mismatch, which becomes an error here.
AndroidLogoResource& pictureOf(JNIEnv* env, jobject object) {
    AndroidLogoResource* picture = dynamic_cast<AndroidLogoResource*>(&Peer::recordOf<Resource>(env, object, peerClass));
    if (!picture) throw Container::Error("LogoResource peer is not a contact picture");
    return *picture;
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    // The type must match the one create allocates: a holder of SharedPtr<Resource> has to be
    // released as exactly that.
    Peer::destroy<Resource>(env, object, handle, logger, "deallocating peer %p for %p");
}

jlong JNICALL create(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jlong>(0), [&]() {
        // The holder lives on the heap and its address becomes Java's handle, so it outlasts this
        // call until destroy receives the handle back.
        Container::SharedPtr<Resource>* holder = new Container::SharedPtr<Resource>(makeContactLogoResource());
        if (logger->enabled(Container::LOG_TRACE))
            logger->trace("allocated peer thiz=%p peer=%p instance=%p", static_cast<void*>(object), static_cast<void*>(holder),
                          static_cast<void*>(holder->get()));
        return Peer::handleOf(holder);
    });
}

jlong JNICALL getContactId(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jlong>(0), [&]() { return static_cast<jlong>(pictureOf(env, object).contactId); });
}

void JNICALL setContactId(JNIEnv* env, jobject object, jlong id) {
    Container::nativeBoundaryVoid(env, [&]() { pictureOf(env, object).contactId = static_cast<int64_t>(id); });
}

// The name Java reads the picture by: the file opened when the request's path was checked.
jstring JNICALL getPath(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jstring>(nullptr), [&]() {
        Container::JVMScope scope(env);
        // Gives the opened file's own name when openContactLogo attached one, and the plain path
        // otherwise.
        return scope.makejstring(pictureOf(env, object).readablePath());
    });
}

PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
PEER_NATIVE(peerClass, create, "()J", &create);
PEER_NATIVE(peerClass, getContactId, "()J", &getContactId);
PEER_NATIVE(peerClass, setContactId, "(J)V", &setContactId);
PEER_NATIVE(peerClass, getPath, "()Ljava/lang/String;", &getPath);
// The MIME type and revision are members of the base Resource, so the shared accessors serve them
// without the cast in pictureOf.
PEER_NATIVE(peerClass, getMimeType, "()Ljava/lang/String;", (&Peer::textGetter<Resource, &Resource::mimeType, &peerClass>));
PEER_NATIVE(peerClass, setMimeType, "(Ljava/lang/String;)V", (&Peer::textSetter<Resource, &Resource::mimeType, &peerClass>));
PEER_NATIVE(peerClass, getRevision, "()Ljava/lang/String;", (&Peer::textGetter<Resource, &Resource::revision, &peerClass>));
PEER_NATIVE(peerClass, setRevision, "(Ljava/lang/String;)V", (&Peer::textSetter<Resource, &Resource::revision, &peerClass>));

}  // namespace

jobject makeJLogoResource(JNIEnv* env, const Container::SharedPtr<Resource>& logo) { return peerClass.make(*env, logo); }

Container::SharedPtr<Resource>* extractResourcePeer(JNIEnv* env, jobject logo) {
    // The null test must come first, because JNI counts a null reference as an instance of every
    // class. The class test keeps the peer field of some other Resource from being read as a
    // picture's holder.
    if (!logo || !peerClass.cls.cls() || !env->IsInstanceOf(logo, peerClass.cls.cls())) return nullptr;
    return Peer::holderOf<Resource>(env, logo, peerClass);
}
