// Java peer of Container::Video: com.norvane.vorla.service.content.Video.
#include "PeerSupport.h"

using Container::Video;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/VideoPeer");
MediaPeer::PeerClass peerClass("com.norvane.vorla.service.content.Video", "Video");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return MediaPeer::create<Video>(env, object, logger, Container::LOG_DEBUG, "allocated Video peer object=%p peer=%p video=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    MediaPeer::destroy<Video>(env, object, handle, logger, "deallocating Video peer %p for %p");
}

MEDIA_PEER_NATIVE(peerClass, create, "()J", &create);
MEDIA_PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
MEDIA_PEER_NATIVE(peerClass, videoId, "()Ljava/lang/String;", (&MediaPeer::textGetter<Video, &Video::videoId, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setVideoId, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Video, &Video::videoId, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, title, "()Ljava/lang/String;", (&MediaPeer::textGetter<Video, &Video::title, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setTitle, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Video, &Video::title, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, displayName, "()Ljava/lang/String;", (&MediaPeer::textGetter<Video, &Video::displayName, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setDisplayName, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Video, &Video::displayName, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, dateAdded, "()J", (&MediaPeer::longGetter<Video, int32_t, &Video::dateAdded, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setDateAdded, "(J)V", (&MediaPeer::longSetter<Video, int32_t, &Video::dateAdded, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, dateModified, "()J", (&MediaPeer::longGetter<Video, int32_t, &Video::dateModified, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setDateModified, "(J)V", (&MediaPeer::longSetter<Video, int32_t, &Video::dateModified, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, dateTaken, "()J", (&MediaPeer::longGetter<Video, int32_t, &Video::dateTaken, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setDateTaken, "(J)V", (&MediaPeer::longSetter<Video, int32_t, &Video::dateTaken, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, duration, "()J", (&MediaPeer::longGetter<Video, uint32_t, &Video::duration, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setDuration, "(J)V", (&MediaPeer::longSetter<Video, uint32_t, &Video::duration, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, path, "()Ljava/lang/String;", (&MediaPeer::textGetter<Video, &Video::path, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setPath, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Video, &Video::path, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, height, "()I", (&MediaPeer::intGetter<Video, &Video::height, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setHeight, "(I)V", (&MediaPeer::intSetter<Video, &Video::height, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, width, "()I", (&MediaPeer::intGetter<Video, &Video::width, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setWidth, "(I)V", (&MediaPeer::intSetter<Video, &Video::width, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, size, "()I", (&MediaPeer::intGetter<Video, &Video::size, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setSize, "(I)V", (&MediaPeer::intSetter<Video, &Video::size, &peerClass>));

}  // namespace

Container::SharedPtr<Video>* extractJVideoPeer(JNIEnv* env, jobject object) {
    return MediaPeer::holderOf<Video>(env, object, peerClass);
}

jobject makeJVideo(Container::JVMScope& scope, const Container::SharedPtr<Video>& record) {
    return MediaPeer::wrap(scope, peerClass, record);
}
