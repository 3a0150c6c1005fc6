// The application's side of the security manager: the static Java methods it calls.
#ifndef ACCESSGUARD_ANDROID_SECURITYMANAGERANDROID_H
#define ACCESSGUARD_ANDROID_SECURITYMANAGERANDROID_H

#include <jni.h>

#include "Connection.h"
#include "Network.h"

namespace Container {

// The network on which the server is reached, shared with the application's object; empty
// (logged) when the application answers null or throws.
SharedPtr<Network> findServerNetworkFromAndroid();
// Fills SSID, access point address and the wireless bits from the application's Wi-Fi network;
// 0 when brought up to date, -1 when the application's call failed.
int setWirelessPropertiesFromAndroidAPI(Network& network);

namespace SecurityManagerAndroid {
// Puts a copy of the connection before the user; false when the application threw.
bool askUser(JNIEnv* env, const SharedPtr<Connection>& connection);
// The browser's user id; false when the application threw.
bool getBrowserUid(JNIEnv* env, int* uid);
void fireAccessEvent(JNIEnv* env, int value);
int rootUid();
int adbUid();
}  // namespace SecurityManagerAndroid

}  // namespace Container

#endif
