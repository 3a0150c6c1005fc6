// Java peer of Container::Artist: com.norvane.vorla.service.content.Artist.
#include "PeerSupport.h"

using Container::Artist;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/ArtistPeer");
MediaPeer::PeerClass peerClass("com.norvane.vorla.service.content.Artist", "Artist");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return MediaPeer::create<Artist>(env, object, logger, Container::LOG_DEBUG, "allocated Artist peer object=%p peer=%p Artist=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    MediaPeer::destroy<Artist>(env, object, handle, logger, "deallocating Artist peer %p for %p");
}

MEDIA_PEER_NATIVE(peerClass, create, "()J", &create);
MEDIA_PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
MEDIA_PEER_NATIVE(peerClass, id, "()Ljava/lang/String;", (&MediaPeer::textGetter<Artist, &Artist::id, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setId, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Artist, &Artist::id, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, name, "()Ljava/lang/String;", (&MediaPeer::textGetter<Artist, &Artist::name, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setName, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Artist, &Artist::name, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, numAlbums, "()I", (&MediaPeer::intGetter<Artist, &Artist::numAlbums, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setNumAlbums, "(I)V", (&MediaPeer::intSetter<Artist, &Artist::numAlbums, &peerClass>));

}  // namespace

Container::SharedPtr<Artist>* extractJArtistPeer(JNIEnv* env, jobject object) {
    return MediaPeer::holderOf<Artist>(env, object, peerClass);
}

jobject makeJArtist(Container::JVMScope& scope, const Container::SharedPtr<Artist>& record) {
    return MediaPeer::wrap(scope, peerClass, record);
}
