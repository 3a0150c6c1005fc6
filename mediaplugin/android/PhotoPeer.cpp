// Java peer of Container::Photo: com.norvane.vorla.service.content.Photo.
#include "PeerSupport.h"

using Container::Photo;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/PhotoPeer");
MediaPeer::PeerClass peerClass("com.norvane.vorla.service.content.Photo", "Photo");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return MediaPeer::create<Photo>(env, object, logger, Container::LOG_DEBUG, "allocated Photo peer object=%p peer=%p photo=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    MediaPeer::destroy<Photo>(env, object, handle, logger, "deallocating Photo peer %p for %p");
}

MEDIA_PEER_NATIVE(peerClass, create, "()J", &create);
MEDIA_PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
MEDIA_PEER_NATIVE(peerClass, photoId, "()Ljava/lang/String;", (&MediaPeer::textGetter<Photo, &Photo::photoId, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setPhotoId, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Photo, &Photo::photoId, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, title, "()Ljava/lang/String;", (&MediaPeer::textGetter<Photo, &Photo::title, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setTitle, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Photo, &Photo::title, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, displayName, "()Ljava/lang/String;", (&MediaPeer::textGetter<Photo, &Photo::displayName, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setDisplayName, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Photo, &Photo::displayName, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, dateAdded, "()J", (&MediaPeer::longGetter<Photo, int32_t, &Photo::dateAdded, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setDateAdded, "(J)V", (&MediaPeer::longSetter<Photo, int32_t, &Photo::dateAdded, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, dateModified, "()J", (&MediaPeer::longGetter<Photo, int32_t, &Photo::dateModified, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setDateModified, "(J)V", (&MediaPeer::longSetter<Photo, int32_t, &Photo::dateModified, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, dateTaken, "()J", (&MediaPeer::longGetter<Photo, int32_t, &Photo::dateTaken, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setDateTaken, "(J)V", (&MediaPeer::longSetter<Photo, int32_t, &Photo::dateTaken, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, path, "()Ljava/lang/String;", (&MediaPeer::textGetter<Photo, &Photo::path, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setPath, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Photo, &Photo::path, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, size, "()I", (&MediaPeer::intGetter<Photo, &Photo::size, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setSize, "(I)V", (&MediaPeer::intSetter<Photo, &Photo::size, &peerClass>));

}  // namespace

Container::SharedPtr<Photo>* extractJPhotoPeer(JNIEnv* env, jobject object) {
    return MediaPeer::holderOf<Photo>(env, object, peerClass);
}

jobject makeJPhoto(Container::JVMScope& scope, const Container::SharedPtr<Photo>& record) {
    return MediaPeer::wrap(scope, peerClass, record);
}
