// Java peer of Container::ItemList: com.norvane.vorla.service.content.ItemList.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::ItemList;
using Container::Item;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/ItemListPeer");
CommonPlugin::Peer::PeerClass peerClass("com.norvane.vorla.service.content.ItemList", "ItemList");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::create<ItemList>(env, object, logger, Container::LOG_TRACE, "allocated ItemList peer object=%p peer=%p itemList=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    CommonPlugin::Peer::destroy<ItemList>(env, object, handle, logger, "deallocating ItemList peer %p for %p");
}

void JNICALL add(JNIEnv* env, jobject object, jobject element) {
    CommonPlugin::Peer::add<ItemList, Item>(env, object, element, peerClass, &extractJItemPeer, logger, "ItemList peer adding to list java item=%p");
}

void JNICALL setEstimatedResultSize(JNIEnv* env, jobject object, jint size) {
    CommonPlugin::Peer::setEstimatedResultSize<ItemList>(env, object, size, peerClass, logger, "ItemList peer setting estimated result size: %d");
}

PEER_NATIVE(peerClass, create, "()J", &create);
PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
PEER_NATIVE(peerClass, add, "(Lcom/norvane/vorla/service/content/Item;)V", &add);
PEER_NATIVE(peerClass, setEstimatedResultSize, "(I)V", &setEstimatedResultSize);

}  // namespace

Container::SharedPtr<ItemList>* extractJItemListPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<ItemList>(env, object, peerClass);
}

jobject makeJItemList(Container::JVMScope& scope, const Container::SharedPtr<ItemList>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
