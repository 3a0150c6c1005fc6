// Java peer of Container::ArtistList: com.norvane.vorla.service.content.ArtistList.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::ArtistList;
using Container::Artist;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/ArtistListPeer");
CommonPlugin::Peer::PeerClass peerClass("com.norvane.vorla.service.content.ArtistList", "ArtistList");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::create<ArtistList>(env, object, logger, Container::LOG_TRACE, "allocated ArtistList peer object=%p peer=%p artistList=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    CommonPlugin::Peer::destroy<ArtistList>(env, object, handle, logger, "deallocating ArtistList peer %p for %p");
}

void JNICALL add(JNIEnv* env, jobject object, jobject element) {
    CommonPlugin::Peer::add<ArtistList, Artist>(env, object, element, peerClass, &extractJArtistPeer, logger, "ArtistList peer adding to list java artist=%p");
}

void JNICALL setEstimatedResultSize(JNIEnv* env, jobject object, jint size) {
    CommonPlugin::Peer::setEstimatedResultSize<ArtistList>(env, object, size, peerClass, logger, "ArtistList peer setting estimated result size: %d");
}

PEER_NATIVE(peerClass, create, "()J", &create);
PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
PEER_NATIVE(peerClass, add, "(Lcom/norvane/vorla/service/content/Artist;)V", &add);
PEER_NATIVE(peerClass, setEstimatedResultSize, "(I)V", &setEstimatedResultSize);

}  // namespace

Container::SharedPtr<ArtistList>* extractJArtistListPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<ArtistList>(env, object, peerClass);
}

jobject makeJArtistList(Container::JVMScope& scope, const Container::SharedPtr<ArtistList>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
