// Java peer of Container::AlbumList: com.norvane.vorla.service.content.AlbumList.
#include "PeerSupport.h"

using Container::AlbumList;
using Container::Album;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/AlbumListPeer");
MediaPeer::PeerClass peerClass("com.norvane.vorla.service.content.AlbumList", "AlbumList");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return MediaPeer::create<AlbumList>(env, object, logger, Container::LOG_TRACE, "allocated AlbumList peer object=%p peer=%p albumList=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    MediaPeer::destroy<AlbumList>(env, object, handle, logger, "deallocating AlbumList peer %p for %p");
}

void JNICALL add(JNIEnv* env, jobject object, jobject element) {
    MediaPeer::add<AlbumList, Album>(env, object, element, peerClass, &extractJAlbumPeer, logger, "AlbumList peer adding to list java album=%p");
}

void JNICALL setEstimatedResultSize(JNIEnv* env, jobject object, jint size) {
    MediaPeer::setEstimatedResultSize<AlbumList>(env, object, size, peerClass, logger, "AlbumList peer setting estimated result size: %d");
}

MEDIA_PEER_NATIVE(peerClass, create, "()J", &create);
MEDIA_PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
MEDIA_PEER_NATIVE(peerClass, add, "(Lcom/norvane/vorla/service/content/Album;)V", &add);
MEDIA_PEER_NATIVE(peerClass, setEstimatedResultSize, "(I)V", &setEstimatedResultSize);

}  // namespace

Container::SharedPtr<AlbumList>* extractJAlbumListPeer(JNIEnv* env, jobject object) {
    return MediaPeer::holderOf<AlbumList>(env, object, peerClass);
}

jobject makeJAlbumList(Container::JVMScope& scope, const Container::SharedPtr<AlbumList>& record) {
    return MediaPeer::wrap(scope, peerClass, record);
}
