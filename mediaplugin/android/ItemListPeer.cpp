// Java peer of Container::ItemList: com.norvane.vorla.service.content.ItemList.
#include "PeerSupport.h"

using Container::ItemList;
using Container::Item;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/ItemListPeer");
MediaPeer::PeerClass peerClass("com.norvane.vorla.service.content.ItemList", "ItemList");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return MediaPeer::create<ItemList>(env, object, logger, Container::LOG_TRACE, "allocated ItemList peer object=%p peer=%p itemList=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    MediaPeer::destroy<ItemList>(env, object, handle, logger, "deallocating ItemList peer %p for %p");
}

void JNICALL add(JNIEnv* env, jobject object, jobject element) {
    MediaPeer::add<ItemList, Item>(env, object, element, peerClass, &extractJItemPeer, logger, "ItemList peer adding to list java item=%p");
}

void JNICALL setEstimatedResultSize(JNIEnv* env, jobject object, jint size) {
    MediaPeer::setEstimatedResultSize<ItemList>(env, object, size, peerClass, logger, "ItemList peer setting estimated result size: %d");
}

MEDIA_PEER_NATIVE(peerClass, create, "()J", &create);
MEDIA_PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
MEDIA_PEER_NATIVE(peerClass, add, "(Lcom/norvane/vorla/service/content/Item;)V", &add);
MEDIA_PEER_NATIVE(peerClass, setEstimatedResultSize, "(I)V", &setEstimatedResultSize);

}  // namespace

Container::SharedPtr<ItemList>* extractJItemListPeer(JNIEnv* env, jobject object) {
    return MediaPeer::holderOf<ItemList>(env, object, peerClass);
}

jobject makeJItemList(Container::JVMScope& scope, const Container::SharedPtr<ItemList>& record) {
    return MediaPeer::wrap(scope, peerClass, record);
}
