// Java peer of Container::SongList: com.norvane.vorla.service.content.SongList.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::SongList;
using Container::Song;

namespace {

// Ties the Java SongList class to a shared native SongList record. peerClass comes first because
// the lines below use it, and objects in one file are initialised in the order written.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.content.SongList", "SongList",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/SongListPeer"), Container::LOG_TRACE,
                               "allocated SongList peer object=%p peer=%p songList=%p",
                               "deallocating SongList peer %p for %p")
        .list("SongList peer adding to list java song=%p", "SongList peer setting estimated result size: %d"));

PEER_LIFETIME(peerClass, SongList);
// The record type, the extractor and the descriptor's class must all agree on Song, because the
// descriptor is plain text the compiler can't check.
PEER_LIST(peerClass, SongList, Song, &extractJSongPeer, "(Lcom/norvane/vorla/service/content/Song;)V");

}  // namespace

Container::SharedPtr<SongList>* extractJSongListPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<SongList>(env, object, peerClass);
}

jobject makeJSongList(Container::JVMScope& scope, const Container::SharedPtr<SongList>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
