// Java peer of Container::PhotoList: com.norvane.vorla.service.content.PhotoList.
#include "PeerSupport.h"

using Container::PhotoList;
using Container::Photo;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/PhotoListPeer");
MediaPeer::PeerClass peerClass("com.norvane.vorla.service.content.PhotoList", "PhotoList");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return MediaPeer::create<PhotoList>(env, object, logger, Container::LOG_TRACE, "allocated PhotoList peer object=%p peer=%p photoList=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    MediaPeer::destroy<PhotoList>(env, object, handle, logger, "deallocating PhotoList peer %p for %p");
}

void JNICALL add(JNIEnv* env, jobject object, jobject element) {
    MediaPeer::add<PhotoList, Photo>(env, object, element, peerClass, &extractJPhotoPeer, logger, "PhotoList peer adding to list java photo=%p");
}

void JNICALL setEstimatedResultSize(JNIEnv* env, jobject object, jint size) {
    MediaPeer::setEstimatedResultSize<PhotoList>(env, object, size, peerClass, logger, "PhotoList peer setting estimated result size: %d");
}

MEDIA_PEER_NATIVE(peerClass, create, "()J", &create);
MEDIA_PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
MEDIA_PEER_NATIVE(peerClass, add, "(Lcom/norvane/vorla/service/content/Photo;)V", &add);
MEDIA_PEER_NATIVE(peerClass, setEstimatedResultSize, "(I)V", &setEstimatedResultSize);

}  // namespace

Container::SharedPtr<PhotoList>* extractJPhotoListPeer(JNIEnv* env, jobject object) {
    return MediaPeer::holderOf<PhotoList>(env, object, peerClass);
}

jobject makeJPhotoList(Container::JVMScope& scope, const Container::SharedPtr<PhotoList>& record) {
    return MediaPeer::wrap(scope, peerClass, record);
}
