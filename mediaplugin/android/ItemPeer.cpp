// Java peer of Container::Item: com.norvane.vorla.service.content.Item.
#include "PeerSupport.h"

using Container::Item;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/ItemPeer");
MediaPeer::PeerClass peerClass("com.norvane.vorla.service.content.Item", "Item");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return MediaPeer::create<Item>(env, object, logger, Container::LOG_DEBUG, "allocated Item peer object=%p peer=%p item=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    MediaPeer::destroy<Item>(env, object, handle, logger, "deallocating Item peer %p for %p");
}

MEDIA_PEER_NATIVE(peerClass, create, "()J", &create);
MEDIA_PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
MEDIA_PEER_NATIVE(peerClass, dateTaken, "()J", (&MediaPeer::longGetter<Item, int32_t, &Item::dateTaken, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setDateTaken, "(J)V", (&MediaPeer::longSetter<Item, int32_t, &Item::dateTaken, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, size, "()I", (&MediaPeer::intGetter<Item, &Item::size, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setSize, "(I)V", (&MediaPeer::intSetter<Item, &Item::size, &peerClass>));

}  // namespace

Container::SharedPtr<Item>* extractJItemPeer(JNIEnv* env, jobject object) {
    return MediaPeer::holderOf<Item>(env, object, peerClass);
}

jobject makeJItem(Container::JVMScope& scope, const Container::SharedPtr<Item>& record) {
    return MediaPeer::wrap(scope, peerClass, record);
}
