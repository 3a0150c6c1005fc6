// The SMS backend over JNI. Every Java call opens its own scope on the calling thread; a Java
// exception is cleared and makes the operation fail.
#include "AndroidSMSAPI.h"

#include <jni.h>

#include "ContainerJNI.h"
#include "MessagePeers.h"
#include "StaticMethod.h"
#include "android/AndroidSearchQueryFilterPeer.h"

using Container::JVMScope;
using Container::SharedPtr;

namespace {

// Declared first because namespace-scope objects in one source file are initialised from top to
// bottom, and the objects below are constructed with this logger and with the class reference.
Container::Logger* const logger = Container::Logger::logger("android/AndroidSMSAPI");
Container::JNIClassGlobalReference smsPluginClass("com.norvane.vorla.service.messaging.SMSPlugin");

// The JNI descriptor of the Java message class, with its leading L and closing semicolon. Adjacent
// string literals join, so "(" MESSAGE ")Z" becomes one signature: a message in, a boolean out.
#define MESSAGE "Lcom/norvane/vorla/service/messaging/Message;"

using CommonPlugin::Peer::StaticMethod;

StaticMethod pluginLoadingMethod(smsPluginClass, "pluginLoading", "()V", logger);
StaticMethod pluginUnloadingMethod(smsPluginClass, "pluginUnloading", "()V", logger);
// The return type is V here but Z for update, send and remove, so add() has no Java answer to test
// and needs its own call code.
StaticMethod addMethod(smsPluginClass, "add", "(" MESSAGE ")V", logger);
StaticMethod updateMethod(smsPluginClass, "update", "(" MESSAGE ")Z", logger);
StaticMethod sendMessageMethod(smsPluginClass, "send", "(" MESSAGE ")Z", logger);
// Java overloads send, so this entry differs from the one above only in its signature. The
// signature must match the argument that is passed: a string here, a message object there.
StaticMethod sendIdMethod(smsPluginClass, "send", "(Ljava/lang/String;)Z", logger);
StaticMethod removeMethod(smsPluginClass, "remove", "(Ljava/lang/String;)Z", logger);
StaticMethod getMethod(smsPluginClass, "get", "(Ljava/lang/String;)" MESSAGE, logger);
StaticMethod searchMethod(smsPluginClass, "search",
                          "(Lcom/norvane/vorla/util/SearchQueryFilter;III)Lcom/norvane/vorla/service/messaging/MessageList;", logger);
StaticMethod revisionMethod(smsPluginClass, "revision", "()Ljava/lang/String;", logger);

void trace(const char* text) {
    if (logger->enabled(Container::LOG_TRACE)) logger->trace("%s", text);
}

// Clears a pending Java exception; true when there was one.
bool threw(JVMScope& scope) { return scope.exception() != nullptr; }

// A call with the id as its argument, answered by a Java boolean.
bool idCall(const StaticMethod& method, const char* operation, const std::string& id) {
    JVMScope scope;
    // The method is checked before the id is turned into a Java string, so a method that can't be
    // called ends here with false and no Java call.
    if (!method.callable(scope, operation)) return false;
    const jboolean done = scope->CallStaticBooleanMethod(method.cls(), method.id(), scope.makejstring(id));
    // The exception test stands on the left so that it runs whatever Java answered. After a throw
    // the boolean has no meaning, and the pending exception has to be cleared before more JNI
    // work.
    return !threw(scope) && done != JNI_FALSE;
}

// The same, with the message handed to Java as a new peer over the caller's record.
bool messageCall(const StaticMethod& method, const char* operation, const SharedPtr<Message>& message) {
    JVMScope scope;
    // A null message is refused here, before a peer is made for it, and gives the same false as a
    // failed call.
    if (!method.callable(scope, operation) || !message) return false;
    // A failing Java constructor raises out of this function instead of returning false. The new
    // peer shares the record, so a field Java sets through it, such as a new id, shows up in the
    // caller's message.
    jobject javaMessage = TextingPeer::wrapMessage(message);
    const jboolean done = scope->CallStaticBooleanMethod(method.cls(), method.id(), javaMessage);
    return !threw(scope) && done != JNI_FALSE;
}

}  // namespace

AndroidSMSAPI::AndroidSMSAPI()
    : _java(&pluginLoadingMethod, pluginUnloadingMethod, "cant call texting plugin loading", "cant call texting plugin unloading", logger) {
    trace("AndroidSMSAPI constructor");
    // Each row is the id, name, role and type mask. Drafts has the role NONE, so it can be told
    // apart by its id and name but not by its role.
    const Folder folders[] = {{"1", "Inbox", Folder::INBOX, Message::SMS},
                              {"2", "Sent Messages", Folder::SENT, Message::SMS},
                              {"3", "Drafts", Folder::NONE, Message::SMS},
                              {"4", "Outbox", Folder::OUTBOX, Message::SMS}};
    // The array ends with the constructor, so each row is copied to the heap for the table to
    // share. The id is also the map key.
    for (const Folder& f : folders) _folders[f.id] = SharedPtr<Folder>(new Folder(f));
    // Loading comes last, when the folder table is complete, so Java hears of the plugin after the
    // native side is filled.
    _java.load();
}

// The holder unloads Java first, then the folders go.
AndroidSMSAPI::~AndroidSMSAPI() { trace("AndroidSMSAPI destructor"); }

bool AndroidSMSAPI::capabilities(int* types, uint32_t* smsMaxSize) {
    trace("AndroidSMSAPI capabilities");
    // CAPABILITIES is 1 | 8 = 9. Bit 2 is clear, so a lookup by capability bits finds this backend
    // for SMS and passes it by for MMS.
    if (types) *types = CAPABILITIES;
    if (smsMaxSize) *smsMaxSize = SMS_MAX_SIZE;
    return true;
}

bool AndroidSMSAPI::send(const std::string& id) {
    trace("AndroidSMSAPI send(Id)");
    return idCall(sendIdMethod, "send(Id)", id);
}

bool AndroidSMSAPI::send(SharedPtr<Message>& message) {
    trace("AndroidSMSAPI send(Message)");
    // The null test comes first so that the part count isn't read through an empty pointer. A
    // count other than one is logged and the call still goes ahead.
    if (message && message->parts.size() != 1 && logger->enabled(Container::LOG_ERROR))
        logger->error("AndroidSMSAPI send(Message): Incorrect number of parts (should be 1): %d",
                      static_cast<int>(message->parts.size()));
    return messageCall(sendMessageMethod, "send(Message)", message);
}

bool AndroidSMSAPI::add(SharedPtr<Message>& message) {
    trace("AndroidSMSAPI add");
    JVMScope scope;
    if (!addMethod.callable(scope, "add") || !message) return false;
    jobject javaMessage = TextingPeer::wrapMessage(message);
    scope->CallStaticVoidMethod(addMethod.cls(), addMethod.id(), javaMessage);
    // Java's add returns nothing, so the absence of an exception is what counts as success.
    return !threw(scope);
}

bool AndroidSMSAPI::update(const SharedPtr<Message>& message) { return messageCall(updateMethod, "update", message); }

bool AndroidSMSAPI::remove(const std::string& id) {
    trace("AndroidSMSAPI remove");
    return idCall(removeMethod, "remove", id);
}

// False covers a call that failed, an id Java doesn't know and a peer without a record; *message
// is left alone in each case. A null message pointer turns the call into an existence check.
bool AndroidSMSAPI::get(const std::string& id, SharedPtr<Message>* message) {
    if (logger->enabled(Container::LOG_TRACE))
        logger->trace("AndroidSMSAPI::get with id %s, message %p", id.c_str(), static_cast<void*>(message));
    JVMScope scope;
    if (!getMethod.callable(scope, "get")) return false;
    jobject found = scope->CallStaticObjectMethod(getMethod.cls(), getMethod.id(), scope.makejstring(id));
    // The exception is tested before the result, since a throw must not be taken for the plain
    // "not found" answer below.
    if (threw(scope)) return false;
    if (!found) {
        if (logger->enabled(Container::LOG_TRACE)) logger->trace("AndroidSMSAPI::get: Message not found: %s", id.c_str());
        return false;
    }
    SharedPtr<Message>* holder = TextingPeer::messageHolder(scope.env(), found);
    if (!holder || !*holder) return false;  // a released peer
    // The holder belongs to the Java peer. Copying the SharedPtr gives the caller a share of its
    // own, which keeps the message alive after the peer lets go.
    if (message) *message = *holder;
    return true;
}

bool AndroidSMSAPI::list(uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<MessageList>* list) {
    trace("AndroidSMSAPI list");
    // A list is a search with a default-made filter, so paging, sorting and failure rules are
    // those of search().
    const CommonPlugin::SearchQueryFilter everything;
    return search(everything, startIndex, maxItems, sort, list);
}

bool AndroidSMSAPI::search(const CommonPlugin::SearchQueryFilter& filter, uint32_t startIndex, uint32_t maxItems, SORTS sort,
                           SharedPtr<MessageList>* list) {
    trace("AndroidSMSAPI search");
    if (logger->enabled(Container::LOG_TRACE))
        logger->trace("AndroidSMSAPI search: start %d, num %d, sort %d", static_cast<int>(startIndex), static_cast<int>(maxItems),
                      static_cast<int>(sort));
    JVMScope scope;
    if (!searchMethod.callable(scope, "search")) return false;
    jobject javaFilter = CommonPlugin::makeJSearchQueryFilter(&filter);
    // The sort travels as its number, 1 for NATURAL and 2 for TIMESTAMP_DESCENDING, so the Java
    // side has to use the same values.
    jobject page = scope->CallStaticObjectMethod(searchMethod.cls(), searchMethod.id(), javaFilter, static_cast<jint>(startIndex),
                                                 static_cast<jint>(maxItems), static_cast<jint>(sort));
    // No list at all is a failure too: there is nothing to answer with.
    if (threw(scope) || !page) return false;
    SharedPtr<MessageList>* holder = TextingPeer::listHolder(scope.env(), page);
    if (!holder || !*holder) return false;
    if (list) *list = *holder;
    return true;
}

bool AndroidSMSAPI::folders(SharedPtr<FolderList>* folders, uint32_t* count) {
    trace("AndroidSMSAPI folders");
    if (folders) {
        SharedPtr<FolderList> all(new FolderList());
        // The list is new on each call but shares the Folder records with the table. A std::map
        // walks its keys in order, so the folders come out as "1", "2", "3", "4".
        for (const auto& f : _folders) all->items.push_back(f.second);
        *folders = all;
    }
    // The count doesn't depend on the list, so a caller can pass a null list and ask for the
    // number alone.
    if (count) *count = static_cast<uint32_t>(_folders.size());
    return true;
}

bool AndroidSMSAPI::setNotificationsVisitor(const SharedPtr<NotificationsVisitor>& /*visitor*/) { return false; }

bool AndroidSMSAPI::getRevision(std::string* revision) {
    if (logger->enabled(Container::LOG_DEBUG)) logger->debug("getRevision");
    JVMScope scope;
    if (!revisionMethod.callable(scope, "getRevision")) return false;
    jobject text = scope->CallStaticObjectMethod(revisionMethod.cls(), revisionMethod.id());
    // A null revision is no revision: nothing could tell a change from no change.
    if (threw(scope) || !text) return false;
    // The cast relies on the method's signature, which declares a String result.
    if (revision) *revision = scope.makestdstring(static_cast<jstring>(text));
    return true;
}
