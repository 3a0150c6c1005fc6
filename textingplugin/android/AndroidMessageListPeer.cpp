// Java peer of MessageList: com.norvane.vorla.service.messaging.MessageList.
#include "MessagePeers.h"
#include "PeerSupport.h"

using Container::SharedPtr;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/AndroidMessageListPeer");
CommonPlugin::Peer::PeerClass peerClass("com.norvane.vorla.service.messaging.MessageList", "MessageList");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::create<MessageList>(env, object, logger, Container::LOG_TRACE,
                                                   "allocated MessageList peer object=%p peer=%p messageList=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    CommonPlugin::Peer::destroy<MessageList>(env, object, handle, logger, "deallocating MessageList peer %p for %p");
    if (logger->level <= Container::LOG_TRACE) logger->trace("deallocated MessageList peer");
}

void JNICALL add(JNIEnv* env, jobject object, jobject message) {
    CommonPlugin::Peer::add<MessageList, Message>(env, object, message, peerClass, &TextingPeer::messageHolder, logger,
                                                  "MessageList peer adding java message=%p");
}

void JNICALL setEstimatedResultSize(JNIEnv* env, jobject object, jint size) {
    CommonPlugin::Peer::setEstimatedResultSize<MessageList>(env, object, size, peerClass, logger,
                                                            "MessageList peer setting estimated result size: %d");
}

PEER_NATIVE(peerClass, create, "()J", &create);
PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
PEER_NATIVE(peerClass, add, "(Lcom/norvane/vorla/service/messaging/Message;)V", &add);
PEER_NATIVE(peerClass, setEstimatedResultSize, "(I)V", &setEstimatedResultSize);

}  // namespace

namespace TextingPeer {

SharedPtr<MessageList>* listHolder(JNIEnv* env, jobject list) {
    return CommonPlugin::Peer::holderOf<MessageList>(env, list, peerClass);
}

jobject wrapList(const SharedPtr<MessageList>& list) { return wrapRecord(peerClass, list); }

}  // namespace TextingPeer

jobject makeJMessageList(SharedPtr<MessageList>& list) { return TextingPeer::wrapList(list); }

SharedPtr<MessageList>* extractJMessageListPeer(JNIEnv* env, jobject list) { return TextingPeer::listHolder(env, list); }
