// Java peer of CallLogList: com.norvane.vorla.service.telephony.CallLogList.
#include "CallLogPeers.h"
#include "PeerSupport.h"

namespace Peer = CommonPlugin::Peer;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/CallLogListPeer");
Peer::PeerClass peerClass("com.norvane.vorla.service.telephony.CallLogList", "CallLogList");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return Peer::create<CallLogList>(env, object, logger, Container::LOG_TRACE,
                                     "allocated CallLogList peer object=%p peer=%p callLogList=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    Peer::destroy<CallLogList>(env, object, handle, logger, "deallocating CallLogList peer %p for %p");
    if (logger->enabled(Container::LOG_TRACE)) logger->trace("deallocated CallLogList peer");
}

void JNICALL add(JNIEnv* env, jobject object, jobject entry) {
    Peer::add<CallLogList, CallLog>(env, object, entry, peerClass, &extractJCallLogPeer, logger,
                                    "CallLogList peer adding to list java callLog=%p");
}

void JNICALL setEstimatedResultSize(JNIEnv* env, jobject object, jint size) {
    Peer::setEstimatedResultSize<CallLogList>(env, object, size, peerClass, logger,
                                              "CallLogList peer setting estimated result size: %d");
}

PEER_NATIVE(peerClass, create, "()J", &create);
PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
PEER_NATIVE(peerClass, add, "(Lcom/norvane/vorla/service/telephony/CallLogEntry;)V", &add);
PEER_NATIVE(peerClass, setEstimatedResultSize, "(I)V", &setEstimatedResultSize);

}  // namespace

Container::SharedPtr<CallLogList>* extractJCallLogListPeer(JNIEnv* env, jobject object) {
    return Peer::holderOf<CallLogList>(env, object, peerClass);
}

jobject makeJCallLogList(Container::SharedPtr<CallLogList>& list) {
    Container::JVMScope scope;
    return scope.popFrame(Peer::wrap(scope, peerClass, list));
}
