// Java peer of Container::Item: com.norvane.vorla.service.content.Item.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::Item;

namespace {

// Ties the Java Item class to a shared native Item record and exposes two of its fields, a date
// and a size, through accessor templates that take the field and peerClass as template arguments.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.content.Item", "Item",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/ItemPeer"), Container::LOG_DEBUG,
                               "allocated Item peer object=%p peer=%p item=%p",
                               "deallocating Item peer %p for %p"));

PEER_LIFETIME(peerClass, Item);
// The outer parentheses keep the commas of the template argument list from splitting this into
// extra macro arguments.
PEER_NATIVE(peerClass, dateTaken, "()J", (&CommonPlugin::Peer::longGetter<Item, int32_t, &Item::dateTaken, &peerClass>));
PEER_NATIVE(peerClass, setDateTaken, "(J)V", (&CommonPlugin::Peer::longSetter<Item, int32_t, &Item::dateTaken, &peerClass>));
PEER_NATIVE(peerClass, size, "()I", (&CommonPlugin::Peer::intGetter<Item, &Item::size, &peerClass>));
PEER_NATIVE(peerClass, setSize, "(I)V", (&CommonPlugin::Peer::intSetter<Item, &Item::size, &peerClass>));

}  // namespace

// The holder still belongs to the Java object: check it for null, never delete it, and copy the
// SharedPtr to keep the record longer.
Container::SharedPtr<Item>* extractJItemPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<Item>(env, object, peerClass);
}

jobject makeJItem(Container::JVMScope& scope, const Container::SharedPtr<Item>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
