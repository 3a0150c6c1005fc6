// Java peer of Container::Playlist: com.norvane.vorla.service.content.Playlist.
#include "PeerSupport.h"

using Container::Playlist;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/PlaylistPeer");
MediaPeer::PeerClass peerClass("com.norvane.vorla.service.content.Playlist", "Playlist");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return MediaPeer::create<Playlist>(env, object, logger, Container::LOG_DEBUG, "allocated Playlist peer object=%p peer=%p Playlist=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    MediaPeer::destroy<Playlist>(env, object, handle, logger, "deallocating Playlist peer %p for %p");
}

MEDIA_PEER_NATIVE(peerClass, create, "()J", &create);
MEDIA_PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
MEDIA_PEER_NATIVE(peerClass, id, "()Ljava/lang/String;", (&MediaPeer::textGetter<Playlist, &Playlist::id, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setId, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Playlist, &Playlist::id, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, name, "()Ljava/lang/String;", (&MediaPeer::textGetter<Playlist, &Playlist::name, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setName, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Playlist, &Playlist::name, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, numTracks, "()I", (&MediaPeer::intGetter<Playlist, &Playlist::numTracks, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setNumTracks, "(I)V", (&MediaPeer::intSetter<Playlist, &Playlist::numTracks, &peerClass>));

}  // namespace

Container::SharedPtr<Playlist>* extractJPlaylistPeer(JNIEnv* env, jobject object) {
    return MediaPeer::holderOf<Playlist>(env, object, peerClass);
}

jobject makeJPlaylist(Container::JVMScope& scope, const Container::SharedPtr<Playlist>& record) {
    return MediaPeer::wrap(scope, peerClass, record);
}
