// The Java faces of the queue store's records: com.norvane.vorla.service.msgq.Queue, Message
// and MessageNotifier. Each Java object's `peer` holds the address of a heap
// Container::SharedPtr of its record.
#ifndef RELAYSTORE_ANDROID_MESSAGEPEERS_H
#define RELAYSTORE_ANDROID_MESSAGEPEERS_H

#include <jni.h>

#include <string>

#include "MessageRecords.h"
#include "SharedPtr.h"

// The holder behind a Java object: null for a null object or a released peer.
Container::SharedPtr<Container::Queue>* extractJQueuePeer(JNIEnv* env, jobject queue);
Container::SharedPtr<Container::Message>* extractJMessagePeer(JNIEnv* env, jobject message);
Container::SharedPtr<Container::MessageNotifier>* extractJMessageNotifierPeer(JNIEnv* env, jobject notifier);

// A new Java object sharing the record, a local reference of the calling thread's current frame.
// Raises "Can't create ... object - constructor failed" when Java cannot make it.
jobject makeJQueue(const Container::SharedPtr<Container::Queue>& queue);
jobject makeJMessage(const Container::SharedPtr<Container::Message>& message);
jobject makeJMessageNotifier(const Container::SharedPtr<Container::MessageNotifier>& notifier);

namespace Container {

// The store's notifier that calls the Java object's notify(String), from whatever thread the
// change was made on (a native thread is attached for the call).
class JavaMessageNotifier : public MessageNotifier {
public:
    // Takes a global reference to the Java object, which stays reachable while this lives.
    JavaMessageNotifier(JNIEnv* env, jobject object);
    ~JavaMessageNotifier() override;
    void notify(const std::string& clientId) override;

    jobject jref;

private:
    JavaMessageNotifier(const JavaMessageNotifier&) = delete;
    JavaMessageNotifier& operator=(const JavaMessageNotifier&) = delete;
};

}  // namespace Container

#endif
