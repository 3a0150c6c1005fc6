// Java peer of Container::AlbumList: com.norvane.vorla.service.content.AlbumList.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::AlbumList;
using Container::Album;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/AlbumListPeer");
CommonPlugin::Peer::PeerClass peerClass("com.norvane.vorla.service.content.AlbumList", "AlbumList");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::create<AlbumList>(env, object, logger, Container::LOG_TRACE, "allocated AlbumList peer object=%p peer=%p albumList=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    CommonPlugin::Peer::destroy<AlbumList>(env, object, handle, logger, "deallocating AlbumList peer %p for %p");
}

void JNICALL add(JNIEnv* env, jobject object, jobject element) {
    CommonPlugin::Peer::add<AlbumList, Album>(env, object, element, peerClass, &extractJAlbumPeer, logger, "AlbumList peer adding to list java album=%p");
}

void JNICALL setEstimatedResultSize(JNIEnv* env, jobject object, jint size) {
    CommonPlugin::Peer::setEstimatedResultSize<AlbumList>(env, object, size, peerClass, logger, "AlbumList peer setting estimated result size: %d");
}

PEER_NATIVE(peerClass, create, "()J", &create);
PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
PEER_NATIVE(peerClass, add, "(Lcom/norvane/vorla/service/content/Album;)V", &add);
PEER_NATIVE(peerClass, setEstimatedResultSize, "(I)V", &setEstimatedResultSize);

}  // namespace

Container::SharedPtr<AlbumList>* extractJAlbumListPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<AlbumList>(env, object, peerClass);
}

jobject makeJAlbumList(Container::JVMScope& scope, const Container::SharedPtr<AlbumList>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
