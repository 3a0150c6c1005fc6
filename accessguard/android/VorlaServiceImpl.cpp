/*
 * Answers the Java service's questions about the server's address and the current network's name.
 * Both answers start from Network::findServerNetwork(), asked afresh on each call, and both are
 * null when there is no such network. The URL is put together from that network's address and
 * settings read once at load.
 */
#include "android/VorlaServiceImpl.h"

#include "ContainerJNI.h"
#include "NativeMethod.h"
#include "Network.h"

namespace Container {

namespace {
Logger* logger = Logger::logger("android/VorlaServiceImpl");

// The port is kept as text because it is just joined into the URL.
const std::string protocolSetting = RuntimeConfig::instance()->readString("SERVER_PROTOCOL", "http");
const std::string portSetting = RuntimeConfig::instance()->readString("SERVER_PORT", "6789");
const std::string rootUriSetting = RuntimeConfig::instance()->readString("SERVER_ROOT_URI", "/");

JNIClassGlobalReference vorlaServiceClass("com.norvane.vorla.service.VorlaService");

// Offline (no server network): null.
jstring JNICALL doGetRootUrl(JNIEnv* env, jobject) {
    return nativeBoundary(env, static_cast<jstring>(nullptr), [&]() -> jstring {
        logger->debug("doGetRootUrl called");
        std::string url;
        if (!VorlaServiceImpl::rootUrl(&url)) return nullptr;
        return JVMScope::toJString(env, url);
    });
}

jstring JNICALL doGetCurrentNetworkName(JNIEnv* env, jobject) {
    return nativeBoundary(env, static_cast<jstring>(nullptr), [&]() -> jstring {
        logger->debug("doGetCurrentNetwork called");
        SharedPtr<Network> server = Network::findServerNetwork();
        if (!server) return nullptr;
        // A server network that is not wireless gives an empty string, which Java can tell from
        // the null that means offline.
        return JVMScope::toJString(env, server->is(Network::wifi) ? server->ssid.asString() : std::string());
    });
}

void JNICALL doGenerateSSLCertificate(JNIEnv*, jobject) {}

void JNICALL doDeleteSSLCertificate(JNIEnv*, jobject, jstring) {}

JAVA_NATIVE(vorlaServiceClass, "doGetRootUrl", doGetRootUrl, "()Ljava/lang/String;");
JAVA_NATIVE(vorlaServiceClass, "doGetCurrentNetworkName", doGetCurrentNetworkName, "()Ljava/lang/String;");
JAVA_NATIVE(vorlaServiceClass, "doGenerateSSLCertificate", doGenerateSSLCertificate, "()V");
JAVA_NATIVE(vorlaServiceClass, "doDeleteSSLCertificate", doDeleteSSLCertificate, "(Ljava/lang/String;)V");
}  // namespace

namespace VorlaServiceImpl {
bool rootUrl(std::string* url) {
    SharedPtr<Network> server = Network::findServerNetwork();
    if (!server) return false;
    if (url) *url = protocolSetting + "://" + server->ip.asString() + ":" + portSetting + rootUriSetting;
    return true;
}
}  // namespace VorlaServiceImpl

}  // namespace Container
