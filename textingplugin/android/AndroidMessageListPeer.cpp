// Java peer of MessageList: com.norvane.vorla.service.messaging.MessageList.
#include "MessagePeers.h"
#include "PeerSupport.h"

using Container::SharedPtr;

namespace {

// Ties the Java class to the native MessageList; the macros and functions below all work through
// this one object.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.messaging.MessageList", "MessageList",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/AndroidMessageListPeer"), Container::LOG_TRACE,
                               "allocated MessageList peer object=%p peer=%p messageList=%p",
                               "deallocating MessageList peer %p for %p")
        .afterDestroy("deallocated MessageList peer")
        .list("MessageList peer adding java message=%p", "MessageList peer setting estimated result size: %d"));

PEER_LIFETIME(peerClass, MessageList);
// messageHolder, from AndroidMessagePeer.cpp, finds the native message behind the Java one that is
// added. The signature must agree with the Java method: one Message in, nothing back.
PEER_LIST(peerClass, MessageList, Message, &TextingPeer::messageHolder, "(Lcom/norvane/vorla/service/messaging/Message;)V");

}  // namespace

namespace TextingPeer {

// Gives the address of the shared pointer that the Java object holds, not a copy of it.
SharedPtr<MessageList>* listHolder(JNIEnv* env, jobject list) {
    return CommonPlugin::Peer::holderOf<MessageList>(env, list, peerClass);
}

jobject wrapList(const SharedPtr<MessageList>& list) { return wrapRecord(peerClass, list); }

}  // namespace TextingPeer

// The global functions only forward to the TextingPeer ones.
jobject makeJMessageList(SharedPtr<MessageList>& list) { return TextingPeer::wrapList(list); }

SharedPtr<MessageList>* extractJMessageListPeer(JNIEnv* env, jobject list) { return TextingPeer::listHolder(env, list); }
