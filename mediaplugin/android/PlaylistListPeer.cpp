// Java peer of Container::PlaylistList: com.norvane.vorla.service.content.PlaylistList.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::PlaylistList;
using Container::Playlist;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/PlaylistListPeer");
CommonPlugin::Peer::PeerClass peerClass("com.norvane.vorla.service.content.PlaylistList", "PlaylistList");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::create<PlaylistList>(env, object, logger, Container::LOG_TRACE, "allocated PlaylistList peer object=%p peer=%p playlistList=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    CommonPlugin::Peer::destroy<PlaylistList>(env, object, handle, logger, "deallocating PlaylistList peer %p for %p");
}

void JNICALL add(JNIEnv* env, jobject object, jobject element) {
    CommonPlugin::Peer::add<PlaylistList, Playlist>(env, object, element, peerClass, &extractJPlaylistPeer, logger, "PlaylistList peer adding to list java playlist=%p");
}

void JNICALL setEstimatedResultSize(JNIEnv* env, jobject object, jint size) {
    CommonPlugin::Peer::setEstimatedResultSize<PlaylistList>(env, object, size, peerClass, logger, "PlaylistList peer setting estimated result size: %d");
}

PEER_NATIVE(peerClass, create, "()J", &create);
PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
PEER_NATIVE(peerClass, add, "(Lcom/norvane/vorla/service/content/Playlist;)V", &add);
PEER_NATIVE(peerClass, setEstimatedResultSize, "(I)V", &setEstimatedResultSize);

}  // namespace

Container::SharedPtr<PlaylistList>* extractJPlaylistListPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<PlaylistList>(env, object, peerClass);
}

jobject makeJPlaylistList(Container::JVMScope& scope, const Container::SharedPtr<PlaylistList>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
