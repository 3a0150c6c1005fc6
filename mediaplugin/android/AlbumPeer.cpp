// Java peer of Container::Album: com.norvane.vorla.service.content.Album.
#include "PeerSupport.h"

using Container::Album;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/AlbumPeer");
MediaPeer::PeerClass peerClass("com.norvane.vorla.service.content.Album", "Album");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return MediaPeer::create<Album>(env, object, logger, Container::LOG_DEBUG, "allocated Album peer object=%p peer=%p album=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    MediaPeer::destroy<Album>(env, object, handle, logger, "deallocating Album peer %p for %p");
}

MEDIA_PEER_NATIVE(peerClass, create, "()J", &create);
MEDIA_PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
MEDIA_PEER_NATIVE(peerClass, id, "()Ljava/lang/String;", (&MediaPeer::textGetter<Album, &Album::id, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setId, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Album, &Album::id, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, title, "()Ljava/lang/String;", (&MediaPeer::textGetter<Album, &Album::title, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setTitle, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Album, &Album::title, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, artistName, "()Ljava/lang/String;", (&MediaPeer::textGetter<Album, &Album::artistName, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setArtistName, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Album, &Album::artistName, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, numTracks, "()I", (&MediaPeer::intGetter<Album, &Album::numTracks, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setNumTracks, "(I)V", (&MediaPeer::intSetter<Album, &Album::numTracks, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, releaseDate, "()J", (&MediaPeer::longGetter<Album, int32_t, &Album::releaseDate, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setReleaseDate, "(J)V", (&MediaPeer::longSetter<Album, int32_t, &Album::releaseDate, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, albumArt, "()Ljava/lang/String;", (&MediaPeer::textGetter<Album, &Album::albumArt, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setAlbumArt, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Album, &Album::albumArt, &peerClass>));

}  // namespace

Container::SharedPtr<Album>* extractJAlbumPeer(JNIEnv* env, jobject object) {
    return MediaPeer::holderOf<Album>(env, object, peerClass);
}

jobject makeJAlbum(Container::JVMScope& scope, const Container::SharedPtr<Album>& record) {
    return MediaPeer::wrap(scope, peerClass, record);
}
