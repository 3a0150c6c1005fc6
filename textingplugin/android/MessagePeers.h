// The Java faces of messages and message lists: com.norvane.vorla.service.messaging.Message and
// MessageList. A peer's `peer` field holds the full address of a heap Container::SharedPtr.
#ifndef TEXTINGPLUGIN_ANDROID_MESSAGEPEERS_H
#define TEXTINGPLUGIN_ANDROID_MESSAGEPEERS_H

#include <jni.h>

#include <string>

#include "Container.h"
#include "Message.h"
#include "PeerSupport.h"

// What this library calls itself: bound inside the library, so a like-named function of another
// loaded library can never stand in for them.
namespace TextingPeer {
// The holder behind a Java Message or MessageList; null for a null object or a zero peer.
Container::SharedPtr<Message>* messageHolder(JNIEnv* env, jobject message);
Container::SharedPtr<MessageList>* listHolder(JNIEnv* env, jobject list);
// A new Java object sharing the record, as a local reference of the caller's frame. Raises when
// the Java constructor fails.
jobject wrapMessage(const Container::SharedPtr<Message>& message);
jobject wrapList(const Container::SharedPtr<MessageList>& list);

template <class T>
jobject wrapRecord(CommonPlugin::Peer::PeerClass& k, const Container::SharedPtr<T>& record) {
    Container::JVMScope scope;
    if (!scope.valid()) Container::raiseError((std::string("Can't create ") + k.simpleName + " object - constructor failed").c_str());
    return scope.popFrame(CommonPlugin::Peer::wrap(scope, k, record));
}
}  // namespace TextingPeer

// The same, exported for the application's other native code.
__attribute__((visibility("default"))) jobject makeJMessage(const Container::SharedPtr<Message>& message);
__attribute__((visibility("default"))) Container::SharedPtr<Message>* extractJMessagePeer(JNIEnv* env, jobject message);
__attribute__((visibility("default"))) jobject makeJMessageList(Container::SharedPtr<MessageList>& list);
__attribute__((visibility("default"))) Container::SharedPtr<MessageList>* extractJMessageListPeer(JNIEnv* env, jobject list);

#endif
