// Java peer of Container::ItemList: com.norvane.vorla.service.content.ItemList.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::ItemList;
using Container::Item;

namespace {

// Ties the Java ItemList class to a shared native ItemList record, and gives its trace messages,
// whose placeholders are filled by position: three pointers, two pointers, one pointer, one
// integer.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.content.ItemList", "ItemList",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/ItemListPeer"), Container::LOG_TRACE,
                               "allocated ItemList peer object=%p peer=%p itemList=%p",
                               "deallocating ItemList peer %p for %p")
        .list("ItemList peer adding to list java item=%p", "ItemList peer setting estimated result size: %d"));

PEER_LIFETIME(peerClass, ItemList);
// Elements arrive as Java Item objects, so the list needs the extractor from the Item peer, which
// knows that class's own `peer` field. The descriptor must name the same element class.
PEER_LIST(peerClass, ItemList, Item, &extractJItemPeer, "(Lcom/norvane/vorla/service/content/Item;)V");

}  // namespace

Container::SharedPtr<ItemList>* extractJItemListPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<ItemList>(env, object, peerClass);
}

jobject makeJItemList(Container::JVMScope& scope, const Container::SharedPtr<ItemList>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
