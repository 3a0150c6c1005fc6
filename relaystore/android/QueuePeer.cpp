// Java peer of Container::Queue: com.norvane.vorla.service.msgq.Queue.
#include "MessagePeers.h"
#include "PeerSupport.h"

using Container::Queue;
using CommonPlugin::Peer::boolGetter;
using CommonPlugin::Peer::boolSetter;
using CommonPlugin::Peer::intGetter;
using CommonPlugin::Peer::intSetter;
using CommonPlugin::Peer::textGetter;
using CommonPlugin::Peer::textSetter;

namespace {

// The entries below take this object's address as a template argument, so it has to be a
// namespace-level object, not a local one, and stand above them. The two texts are formats for
// three and two pointers; keep the number of %p when rewording them.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.msgq.Queue", "Queue",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/QueuePeer"), Container::LOG_TRACE,
                               "allocated Queue peer object=%p peer=%p queue=%p",
                               "deallocating Queue peer %p for %p"));

// The Java signatures shared by all the text accessors: a getter takes nothing and returns a
// String, a setter takes a String and returns nothing.
const char* const TEXT_GETTER = "()Ljava/lang/String;";
const char* const TEXT_SETTER = "(Ljava/lang/String;)V";

PEER_LIFETIME(peerClass, Queue);
// The parentheses around the function are needed: the preprocessor would otherwise split the
// macro's arguments at the commas of the template list. Each entry names the record type, the
// field and the peer class, so a new field needs only its pair of entries.
PEER_NATIVE(peerClass, setId, TEXT_SETTER, (&textSetter<Queue, &Queue::id, &peerClass>));
PEER_NATIVE(peerClass, id, TEXT_GETTER, (&textGetter<Queue, &Queue::id, &peerClass>));
PEER_NATIVE(peerClass, setCreatorClientId, TEXT_SETTER, (&textSetter<Queue, &Queue::creatorClientId, &peerClass>));
PEER_NATIVE(peerClass, creatorClientId, TEXT_GETTER, (&textGetter<Queue, &Queue::creatorClientId, &peerClass>));
// The getter or setter template has to suit both the field and the signature: int32_t fields go
// with I, the bool field with Z and strings with the two constants above.
PEER_NATIVE(peerClass, defaultMessageFlags, "()I", (&intGetter<Queue, &Queue::defaultMessageFlags, &peerClass>));
PEER_NATIVE(peerClass, setDefaultMessageFlags, "(I)V", (&intSetter<Queue, &Queue::defaultMessageFlags, &peerClass>));
PEER_NATIVE(peerClass, defaultMessageTimeOut, "()I", (&intGetter<Queue, &Queue::defaultMessageTimeOut, &peerClass>));
PEER_NATIVE(peerClass, setDefaultMessageTimeOut, "(I)V", (&intSetter<Queue, &Queue::defaultMessageTimeOut, &peerClass>));
PEER_NATIVE(peerClass, setAcknoledgmentQueueId, TEXT_SETTER,
            (&textSetter<Queue, &Queue::acknoledgmentQueueId, &peerClass>));
PEER_NATIVE(peerClass, acknoledgmentQueueId, TEXT_GETTER, (&textGetter<Queue, &Queue::acknoledgmentQueueId, &peerClass>));
PEER_NATIVE(peerClass, setNacknoledgmentQueueId, TEXT_SETTER,
            (&textSetter<Queue, &Queue::nacknoledgmentQueueId, &peerClass>));
PEER_NATIVE(peerClass, nacknoledgmentQueueId, TEXT_GETTER,
            (&textGetter<Queue, &Queue::nacknoledgmentQueueId, &peerClass>));
PEER_NATIVE(peerClass, setSubscriptionQueueId, TEXT_SETTER, (&textSetter<Queue, &Queue::subscriptionQueueId, &peerClass>));
PEER_NATIVE(peerClass, subscriptionQueueId, TEXT_GETTER, (&textGetter<Queue, &Queue::subscriptionQueueId, &peerClass>));
PEER_NATIVE(peerClass, autoUnsubscribeTimeout, "()I", (&intGetter<Queue, &Queue::autoUnsubscribeTimeout, &peerClass>));
PEER_NATIVE(peerClass, setAutoUnsubscribeTimeout, "(I)V",
            (&intSetter<Queue, &Queue::autoUnsubscribeTimeout, &peerClass>));
// The accessors are bound to fields of the record, and the store's interface has no call that
// updates a queue. Tokens must therefore be set before createQueue; a later change stays in this
// record.
PEER_NATIVE(peerClass, setOwnerToken, TEXT_SETTER, (&textSetter<Queue, &Queue::ownerToken, &peerClass>));
PEER_NATIVE(peerClass, ownerToken, TEXT_GETTER, (&textGetter<Queue, &Queue::ownerToken, &peerClass>));
PEER_NATIVE(peerClass, setPublisherToken, TEXT_SETTER, (&textSetter<Queue, &Queue::publisherToken, &peerClass>));
PEER_NATIVE(peerClass, publisherToken, TEXT_GETTER, (&textGetter<Queue, &Queue::publisherToken, &peerClass>));
PEER_NATIVE(peerClass, setSubscriberToken, TEXT_SETTER, (&textSetter<Queue, &Queue::subscriberToken, &peerClass>));
PEER_NATIVE(peerClass, subscriberToken, TEXT_GETTER, (&textGetter<Queue, &Queue::subscriberToken, &peerClass>));
PEER_NATIVE(peerClass, persistent, "()Z", (&boolGetter<Queue, &Queue::persistent, &peerClass>));
PEER_NATIVE(peerClass, setPersistent, "(Z)V", (&boolSetter<Queue, &Queue::persistent, &peerClass>));
PEER_NATIVE(peerClass, setUnsubscribeMessageBody, TEXT_SETTER,
            (&textSetter<Queue, &Queue::unsubscribeMessageBody, &peerClass>));
PEER_NATIVE(peerClass, unsubscribeMessageBody, TEXT_GETTER,
            (&textGetter<Queue, &Queue::unsubscribeMessageBody, &peerClass>));

}  // namespace

// Returns the holder the Java object owns, not a new reference, so the caller must not delete it
// and has to test it for null, as createQueue does through record.
Container::SharedPtr<Queue>* extractJQueuePeer(JNIEnv* env, jobject queue) {
    return CommonPlugin::Peer::holderOf<Queue>(env, queue, peerClass);
}

// The Java object shares the record instead of copying it, so a value set through Java is seen by
// every other holder of the same queue.
jobject makeJQueue(const Container::SharedPtr<Queue>& queue) {
    Container::JVMScope scope;
    // The object is made inside the scope and then handed to the caller's frame; returned
    // directly, its local reference would end with the scope.
    return scope.popFrame(CommonPlugin::Peer::wrap(scope, peerClass, queue));
}
