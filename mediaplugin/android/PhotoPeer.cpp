// Java peer of Container::Photo: com.norvane.vorla.service.content.Photo.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::Photo;

namespace {

// Ties the Java Photo class to a shared native Photo record. A call arrives with a Java object,
// peerClass leads from it to the holder, and an accessor template reads or writes the one field
// named in its arguments. peerClass is defined first because objects in one source file are
// initialised in the order written.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.content.Photo", "Photo",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/PhotoPeer"), Container::LOG_DEBUG,
                               "allocated Photo peer object=%p peer=%p photo=%p",
                               "deallocating Photo peer %p for %p"));

PEER_LIFETIME(peerClass, Photo);
// A getter and its setter must name the same member, and each descriptor must match the Java
// declaration: no argument and a String result here, the reverse for the setter.
PEER_NATIVE(peerClass, photoId, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Photo, &Photo::photoId, &peerClass>));
PEER_NATIVE(peerClass, setPhotoId, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Photo, &Photo::photoId, &peerClass>));
PEER_NATIVE(peerClass, title, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Photo, &Photo::title, &peerClass>));
PEER_NATIVE(peerClass, setTitle, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Photo, &Photo::title, &peerClass>));
PEER_NATIVE(peerClass, displayName, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Photo, &Photo::displayName, &peerClass>));
PEER_NATIVE(peerClass, setDisplayName, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Photo, &Photo::displayName, &peerClass>));
// The date crosses as a Java long, but the field is an int32_t, so it can hold nothing above
// 2147483647.
PEER_NATIVE(peerClass, dateAdded, "()J", (&CommonPlugin::Peer::longGetter<Photo, int32_t, &Photo::dateAdded, &peerClass>));
PEER_NATIVE(peerClass, setDateAdded, "(J)V", (&CommonPlugin::Peer::longSetter<Photo, int32_t, &Photo::dateAdded, &peerClass>));
PEER_NATIVE(peerClass, dateModified, "()J", (&CommonPlugin::Peer::longGetter<Photo, int32_t, &Photo::dateModified, &peerClass>));
PEER_NATIVE(peerClass, setDateModified, "(J)V", (&CommonPlugin::Peer::longSetter<Photo, int32_t, &Photo::dateModified, &peerClass>));
PEER_NATIVE(peerClass, dateTaken, "()J", (&CommonPlugin::Peer::longGetter<Photo, int32_t, &Photo::dateTaken, &peerClass>));
PEER_NATIVE(peerClass, setDateTaken, "(J)V", (&CommonPlugin::Peer::longSetter<Photo, int32_t, &Photo::dateTaken, &peerClass>));
PEER_NATIVE(peerClass, path, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Photo, &Photo::path, &peerClass>));
PEER_NATIVE(peerClass, setPath, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Photo, &Photo::path, &peerClass>));
PEER_NATIVE(peerClass, size, "()I", (&CommonPlugin::Peer::intGetter<Photo, &Photo::size, &peerClass>));
PEER_NATIVE(peerClass, setSize, "(I)V", (&CommonPlugin::Peer::intSetter<Photo, &Photo::size, &peerClass>));

}  // namespace

// Stands outside the unnamed namespace because the PhotoList peer uses it to unwrap the elements
// it is given.
Container::SharedPtr<Photo>* extractJPhotoPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<Photo>(env, object, peerClass);
}

jobject makeJPhoto(Container::JVMScope& scope, const Container::SharedPtr<Photo>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
