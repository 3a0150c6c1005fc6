// Java peer of Container::PlaylistList: com.norvane.vorla.service.content.PlaylistList.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::PlaylistList;
using Container::Playlist;

namespace {

// Ties the Java PlaylistList class to a shared native PlaylistList record. Its lifetime messages
// go out at LOG_TRACE, while the peer of a single Playlist uses LOG_DEBUG.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.content.PlaylistList", "PlaylistList",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/PlaylistListPeer"), Container::LOG_TRACE,
                               "allocated PlaylistList peer object=%p peer=%p playlistList=%p",
                               "deallocating PlaylistList peer %p for %p")
        .list("PlaylistList peer adding to list java playlist=%p",
              "PlaylistList peer setting estimated result size: %d"));

PEER_LIFETIME(peerClass, PlaylistList);
// Uses the extractor of the Playlist peer, since a Java element has to be read through its own
// class's `peer` field and not through the one of this list class.
PEER_LIST(peerClass, PlaylistList, Playlist, &extractJPlaylistPeer, "(Lcom/norvane/vorla/service/content/Playlist;)V");

}  // namespace

Container::SharedPtr<PlaylistList>* extractJPlaylistListPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<PlaylistList>(env, object, peerClass);
}

jobject makeJPlaylistList(Container::JVMScope& scope, const Container::SharedPtr<PlaylistList>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
