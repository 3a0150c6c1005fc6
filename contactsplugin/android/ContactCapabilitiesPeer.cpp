// Java peer of ContactCapabilities: com.norvane.vorla.service.phonebook.ContactCapabilities. Java
// fills it; only the native side reads it.
#include "ContactPeers.h"
#include "PeerSupport.h"

namespace Peer = CommonPlugin::Peer;

namespace {

// The accessors below take this object's address as a template argument, so it must stay a
// namespace-scope object.
Peer::PeerClass peerClass(
    "com.norvane.vorla.service.phonebook.ContactCapabilities", "ContactCapabilities",
    Peer::Traces(Container::Logger::logger("android/ContactCapabilitiesPeer"), Container::LOG_TRACE,
                 "allocated ContactCapabilities peer object=%p peer=%p ContactCapabilities=%p",
                 "deallocating AndroidContactImpl peer %p for %p"));

typedef ContactCapabilities C;

PEER_LIFETIME(peerClass, ContactCapabilities);
// With the member and the peer class as template arguments, each accessor is a plain function that
// JNI can call. The outer parentheses keep the commas between template arguments from splitting
// the macro's argument.
PEER_NATIVE(peerClass, setFavouritesSupported, "(Z)V", (&Peer::boolSetter<C, &C::favouritesSupported, &peerClass>));
PEER_NATIVE(peerClass, setDefaultNoSupported, "(Z)V", (&Peer::boolSetter<C, &C::defaultNoSupported, &peerClass>));
PEER_NATIVE(peerClass, setThumnailRequired, "(Z)V", (&Peer::boolSetter<C, &C::thumnailRequired, &peerClass>));
PEER_NATIVE(peerClass, setWidth, "(I)V", (&Peer::intSetter<C, &C::width, &peerClass>));
PEER_NATIVE(peerClass, setHeight, "(I)V", (&Peer::intSetter<C, &C::height, &peerClass>));
PEER_NATIVE(peerClass, setEmailLen, "(I)V", (&Peer::intSetter<C, &C::emailLen, &peerClass>));
PEER_NATIVE(peerClass, setNameLen, "(I)V", (&Peer::intSetter<C, &C::nameLen, &peerClass>));
PEER_NATIVE(peerClass, setNumberLen, "(I)V", (&Peer::intSetter<C, &C::numberLen, &peerClass>));

}  // namespace

// The Java object shares the caller's record, so what Java's setters store is read back through
// the caller's own pointer.
jobject makeJContactCapabilitiesPeer(JNIEnv* env, const Container::SharedPtr<ContactCapabilities>& capabilities) {
    return peerClass.make(*env, capabilities);
}

// The holder belongs to the Java peer; copy the SharedPtr to keep the record beyond the peer's
// release.
Container::SharedPtr<ContactCapabilities>* extractJContactCapabilitiesPeer(JNIEnv* env, jobject capabilities) {
    return Peer::holderOf<ContactCapabilities>(env, capabilities, peerClass);
}
