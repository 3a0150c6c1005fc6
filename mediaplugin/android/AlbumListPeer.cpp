// Java peer of Container::AlbumList: com.norvane.vorla.service.content.AlbumList.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::AlbumList;
using Container::Album;

namespace {

// Ties Container::AlbumList to its Java class through one peerClass, which the native method
// macros and both functions at the end share. One function goes from a Java object to the shared
// pointer behind it, the other wraps a shared pointer for Java.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.content.AlbumList", "AlbumList",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/AlbumListPeer"), Container::LOG_TRACE,
                               "allocated AlbumList peer object=%p peer=%p albumList=%p",
                               "deallocating AlbumList peer %p for %p")
        .list("AlbumList peer adding to list java album=%p", "AlbumList peer setting estimated result size: %d"));

PEER_LIFETIME(peerClass, AlbumList);
// The elements are Album peers, so the extractor and the class in the signature have to name the
// same type.
PEER_LIST(peerClass, AlbumList, Album, &extractJAlbumPeer, "(Lcom/norvane/vorla/service/content/Album;)V");

}  // namespace

Container::SharedPtr<AlbumList>* extractJAlbumListPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<AlbumList>(env, object, peerClass);
}

jobject makeJAlbumList(Container::JVMScope& scope, const Container::SharedPtr<AlbumList>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
