// Java peers of networks: com.norvane.vorla.security.NetworkImpl objects whose long field "peer"
// holds the address of a heap SharedPtr<Network>.
#ifndef ACCESSGUARD_ANDROID_NETWORKPEER_H
#define ACCESSGUARD_ANDROID_NETWORKPEER_H

#include <jni.h>

#include "Network.h"

namespace Container {

jobject makeJNetwork(JNIEnv& env, const SharedPtr<Network>& network);
SharedPtr<Network>* extractNetworkPeer(JNIEnv& env, jobject object);

}  // namespace Container

#endif
