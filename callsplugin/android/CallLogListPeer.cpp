// Java peer of CallLogList: com.norvane.vorla.service.telephony.CallLogList.
#include "CallLogPeers.h"
#include "PeerSupport.h"

namespace Peer = CommonPlugin::Peer;

namespace {

// Ties the Java CallLogList class to shared native lists. The peer class carries the Java name and
// the log texts, the macros register the natives against it, and the two functions at the end lead
// from a Java object to its holder and from a list to a new Java object.
Peer::PeerClass peerClass(
    "com.norvane.vorla.service.telephony.CallLogList", "CallLogList",
    Peer::Traces(Container::Logger::logger("android/CallLogListPeer"), Container::LOG_TRACE,
                 "allocated CallLogList peer object=%p peer=%p callLogList=%p",
                 "deallocating CallLogList peer %p for %p")
        .afterDestroy("deallocated CallLogList peer")
        .list("CallLogList peer adding to list java callLog=%p", "CallLogList peer setting estimated result size: %d"));

PEER_LIFETIME(peerClass, CallLogList);
// An added entry is reached through extractJCallLogPeer, so the list shares the record with its
// Java object and does not copy it.
PEER_LIST(peerClass, CallLogList, CallLog, &extractJCallLogPeer, "(Lcom/norvane/vorla/service/telephony/CallLogEntry;)V");

}  // namespace

Container::SharedPtr<CallLogList>* extractJCallLogListPeer(JNIEnv* env, jobject object) {
    return Peer::holderOf<CallLogList>(env, object, peerClass);
}

jobject makeJCallLogList(Container::SharedPtr<CallLogList>& list) {
    Container::JVMScope scope;
    return scope.popFrame(Peer::wrap(scope, peerClass, list));
}
