// The Java faces of the call-log records: com.norvane.vorla.service.telephony.CallLogEntry and
// CallLogList, whose `peer` field holds the full address of a heap Container::SharedPtr.
#ifndef CALLSPLUGIN_ANDROID_CALLLOGPEERS_H
#define CALLSPLUGIN_ANDROID_CALLLOGPEERS_H

#include <jni.h>

#include "CallLogRecords.h"
#include "ContainerJNI.h"

#define CALLS_EXPORT __attribute__((visibility("default")))

// The holder behind a Java object; null for a null object or a released peer.
CALLS_EXPORT Container::SharedPtr<CallLog>* extractJCallLogPeer(JNIEnv* env, jobject object);
CALLS_EXPORT Container::SharedPtr<CallLogList>* extractJCallLogListPeer(JNIEnv* env, jobject object);

// A new Java object sharing the record (a local reference of the caller's frame). Raises when the
// Java constructor fails.
CALLS_EXPORT jobject makeJCallLog(Container::SharedPtr<CallLog>& entry);
CALLS_EXPORT jobject makeJCallLogList(Container::SharedPtr<CallLogList>& list);

#undef CALLS_EXPORT

#endif
