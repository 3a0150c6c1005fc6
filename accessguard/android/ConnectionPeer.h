// Java peers of connections: com.norvane.vorla.security.ConnectionImpl objects whose long field
// "peer" holds the address of a heap SharedPtr<Connection>.
#ifndef ACCESSGUARD_ANDROID_CONNECTIONPEER_H
#define ACCESSGUARD_ANDROID_CONNECTIONPEER_H

#include <jni.h>

#include "Connection.h"

namespace Container {

// A new ConnectionImpl sharing the record (null with a pending Java exception on failure).
jobject makeJConnection(JNIEnv& env, const SharedPtr<Connection>& connection);
// The object's handle; null for a null object or an unset peer.
SharedPtr<Connection>* extractConnectionPeer(JNIEnv& env, jobject object);

}  // namespace Container

#endif
