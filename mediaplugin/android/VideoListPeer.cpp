// Java peer of Container::VideoList: com.norvane.vorla.service.content.VideoList.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::VideoList;
using Container::Video;

namespace {

// Ties the Java VideoList class to a shared native VideoList record. Both list messages are given
// through list(), which the peers of single records leave out as they have no elements.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.content.VideoList", "VideoList",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/VideoListPeer"), Container::LOG_TRACE,
                               "allocated VideoList peer object=%p peer=%p videoList=%p",
                               "deallocating VideoList peer %p for %p")
        .list("VideoList peer adding to list java video=%p", "VideoList peer setting estimated result size: %d"));

PEER_LIFETIME(peerClass, VideoList);
// A Java Video must be unwrapped by the Video peer's extractor, because the `peer` field ID of
// this list class doesn't apply to objects of another class.
PEER_LIST(peerClass, VideoList, Video, &extractJVideoPeer, "(Lcom/norvane/vorla/service/content/Video;)V");

}  // namespace

Container::SharedPtr<VideoList>* extractJVideoListPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<VideoList>(env, object, peerClass);
}

jobject makeJVideoList(Container::JVMScope& scope, const Container::SharedPtr<VideoList>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
