// Java peer of Container::VideoList: com.norvane.vorla.service.content.VideoList.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::VideoList;
using Container::Video;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/VideoListPeer");
CommonPlugin::Peer::PeerClass peerClass("com.norvane.vorla.service.content.VideoList", "VideoList");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::create<VideoList>(env, object, logger, Container::LOG_TRACE, "allocated VideoList peer object=%p peer=%p videoList=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    CommonPlugin::Peer::destroy<VideoList>(env, object, handle, logger, "deallocating VideoList peer %p for %p");
}

void JNICALL add(JNIEnv* env, jobject object, jobject element) {
    CommonPlugin::Peer::add<VideoList, Video>(env, object, element, peerClass, &extractJVideoPeer, logger, "VideoList peer adding to list java video=%p");
}

void JNICALL setEstimatedResultSize(JNIEnv* env, jobject object, jint size) {
    CommonPlugin::Peer::setEstimatedResultSize<VideoList>(env, object, size, peerClass, logger, "VideoList peer setting estimated result size: %d");
}

PEER_NATIVE(peerClass, create, "()J", &create);
PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
PEER_NATIVE(peerClass, add, "(Lcom/norvane/vorla/service/content/Video;)V", &add);
PEER_NATIVE(peerClass, setEstimatedResultSize, "(I)V", &setEstimatedResultSize);

}  // namespace

Container::SharedPtr<VideoList>* extractJVideoListPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<VideoList>(env, object, peerClass);
}

jobject makeJVideoList(Container::JVMScope& scope, const Container::SharedPtr<VideoList>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
