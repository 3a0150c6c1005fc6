// Java peer of Container::PhotoList: com.norvane.vorla.service.content.PhotoList.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::PhotoList;
using Container::Photo;

namespace {

// Ties the Java PhotoList class to a shared native PhotoList record. The unnamed namespace gives
// this file its own peerClass, so the same name in the other peer files doesn't clash.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.content.PhotoList", "PhotoList",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/PhotoListPeer"), Container::LOG_TRACE,
                               "allocated PhotoList peer object=%p peer=%p photoList=%p",
                               "deallocating PhotoList peer %p for %p")
        .list("PhotoList peer adding to list java photo=%p", "PhotoList peer setting estimated result size: %d"));

PEER_LIFETIME(peerClass, PhotoList);
// The extractor and the descriptor must both speak of Photo: one unwraps the Java element, the
// other picks the Java method that accepts it.
PEER_LIST(peerClass, PhotoList, Photo, &extractJPhotoPeer, "(Lcom/norvane/vorla/service/content/Photo;)V");

}  // namespace

Container::SharedPtr<PhotoList>* extractJPhotoListPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<PhotoList>(env, object, peerClass);
}

jobject makeJPhotoList(Container::JVMScope& scope, const Container::SharedPtr<PhotoList>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
