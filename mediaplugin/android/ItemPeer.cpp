// Java peer of Container::Item: com.norvane.vorla.service.content.Item.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::Item;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/ItemPeer");
CommonPlugin::Peer::PeerClass peerClass("com.norvane.vorla.service.content.Item", "Item");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::create<Item>(env, object, logger, Container::LOG_DEBUG, "allocated Item peer object=%p peer=%p item=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    CommonPlugin::Peer::destroy<Item>(env, object, handle, logger, "deallocating Item peer %p for %p");
}

PEER_NATIVE(peerClass, create, "()J", &create);
PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
PEER_NATIVE(peerClass, dateTaken, "()J", (&CommonPlugin::Peer::longGetter<Item, int32_t, &Item::dateTaken, &peerClass>));
PEER_NATIVE(peerClass, setDateTaken, "(J)V", (&CommonPlugin::Peer::longSetter<Item, int32_t, &Item::dateTaken, &peerClass>));
PEER_NATIVE(peerClass, size, "()I", (&CommonPlugin::Peer::intGetter<Item, &Item::size, &peerClass>));
PEER_NATIVE(peerClass, setSize, "(I)V", (&CommonPlugin::Peer::intSetter<Item, &Item::size, &peerClass>));

}  // namespace

Container::SharedPtr<Item>* extractJItemPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<Item>(env, object, peerClass);
}

jobject makeJItem(Container::JVMScope& scope, const Container::SharedPtr<Item>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
