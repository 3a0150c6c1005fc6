// Java peer of Container::PhotoList: com.norvane.vorla.service.content.PhotoList.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::PhotoList;
using Container::Photo;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/PhotoListPeer");
CommonPlugin::Peer::PeerClass peerClass("com.norvane.vorla.service.content.PhotoList", "PhotoList");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::create<PhotoList>(env, object, logger, Container::LOG_TRACE, "allocated PhotoList peer object=%p peer=%p photoList=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    CommonPlugin::Peer::destroy<PhotoList>(env, object, handle, logger, "deallocating PhotoList peer %p for %p");
}

void JNICALL add(JNIEnv* env, jobject object, jobject element) {
    CommonPlugin::Peer::add<PhotoList, Photo>(env, object, element, peerClass, &extractJPhotoPeer, logger, "PhotoList peer adding to list java photo=%p");
}

void JNICALL setEstimatedResultSize(JNIEnv* env, jobject object, jint size) {
    CommonPlugin::Peer::setEstimatedResultSize<PhotoList>(env, object, size, peerClass, logger, "PhotoList peer setting estimated result size: %d");
}

PEER_NATIVE(peerClass, create, "()J", &create);
PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
PEER_NATIVE(peerClass, add, "(Lcom/norvane/vorla/service/content/Photo;)V", &add);
PEER_NATIVE(peerClass, setEstimatedResultSize, "(I)V", &setEstimatedResultSize);

}  // namespace

Container::SharedPtr<PhotoList>* extractJPhotoListPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<PhotoList>(env, object, peerClass);
}

jobject makeJPhotoList(Container::JVMScope& scope, const Container::SharedPtr<PhotoList>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
