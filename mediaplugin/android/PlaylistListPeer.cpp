// Java peer of Container::PlaylistList: com.norvane.vorla.service.content.PlaylistList.
#include "PeerSupport.h"

using Container::PlaylistList;
using Container::Playlist;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/PlaylistListPeer");
MediaPeer::PeerClass peerClass("com.norvane.vorla.service.content.PlaylistList", "PlaylistList");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return MediaPeer::create<PlaylistList>(env, object, logger, Container::LOG_TRACE, "allocated PlaylistList peer object=%p peer=%p playlistList=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    MediaPeer::destroy<PlaylistList>(env, object, handle, logger, "deallocating PlaylistList peer %p for %p");
}

void JNICALL add(JNIEnv* env, jobject object, jobject element) {
    MediaPeer::add<PlaylistList, Playlist>(env, object, element, peerClass, &extractJPlaylistPeer, logger, "PlaylistList peer adding to list java playlist=%p");
}

void JNICALL setEstimatedResultSize(JNIEnv* env, jobject object, jint size) {
    MediaPeer::setEstimatedResultSize<PlaylistList>(env, object, size, peerClass, logger, "PlaylistList peer setting estimated result size: %d");
}

MEDIA_PEER_NATIVE(peerClass, create, "()J", &create);
MEDIA_PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
MEDIA_PEER_NATIVE(peerClass, add, "(Lcom/norvane/vorla/service/content/Playlist;)V", &add);
MEDIA_PEER_NATIVE(peerClass, setEstimatedResultSize, "(I)V", &setEstimatedResultSize);

}  // namespace

Container::SharedPtr<PlaylistList>* extractJPlaylistListPeer(JNIEnv* env, jobject object) {
    return MediaPeer::holderOf<PlaylistList>(env, object, peerClass);
}

jobject makeJPlaylistList(Container::JVMScope& scope, const Container::SharedPtr<PlaylistList>& record) {
    return MediaPeer::wrap(scope, peerClass, record);
}
