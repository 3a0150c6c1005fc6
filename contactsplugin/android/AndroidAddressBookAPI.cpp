// The address book answered by the application's static Java methods of
// com.norvane.vorla.service.phonebook.ContactsPlugin. Stateless: every result comes fresh from
// Java, as records shared with the Java peers that carried them.
#include <jni.h>

#include <exception>

#include "AddressBookAPI.h"
#include "ContactPeers.h"
#include "Container.h"
#include "ContainerJNI.h"
#include "SearchQueryFilter.h"
#include "android/AndroidSearchQueryFilterPeer.h"
#include "android/JavaPluginLifetime.h"
#include "android/StaticMethod.h"

using CommonPlugin::SearchQueryFilter;
using Container::JVMScope;
using Container::SharedPtr;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/AndroidAddressBookAPI");
// Only has to exist: the application's address book service.
Container::JNIClassGlobalReference interfaceManagerClass("com.norvane.vorla.service.phonebook.PhonebookInterfaceManager");
Container::JNIClassGlobalReference pluginClass("com.norvane.vorla.service.phonebook.ContactsPlugin");
Container::JNIClassGlobalReference pageClass("com.norvane.vorla.service.phonebook.ContactPage");
Container::JNIClassGlobalReference fieldListClass("com.norvane.vorla.service.phonebook.SupportedFieldList");

// Opens a JNI object type and leaves the class name and ";" to the user. "(" PHONEBOOK
// "Contact;)V" joins at compile time into "(Lcom/norvane/vorla/service/phonebook/Contact;)V".
#define PHONEBOOK "Lcom/norvane/vorla/service/phonebook/"

using CommonPlugin::Peer::InstanceMethod;
using CommonPlugin::Peer::StaticMethod;

// Names and signatures must match the Java declarations exactly, as JNI looks methods up by both.
// The class references stand above these objects because objects in one source file are
// constructed from top to bottom.
StaticMethod pluginLoading(pluginClass, "pluginLoading", "()V", logger);
StaticMethod pluginUnloading(pluginClass, "pluginUnloading", "()V", logger);
StaticMethod addMethod(pluginClass, "add", "(" PHONEBOOK "Contact;)V", logger);
StaticMethod editMethod(pluginClass, "edit", "(" PHONEBOOK "Contact;)V", logger);
StaticMethod removeMethod(pluginClass, "delete", "(J)V", logger);
StaticMethod getMethod(pluginClass, "get", "(J)" PHONEBOOK "Contact;", logger);
StaticMethod listMethod(pluginClass, "list", "(III)" PHONEBOOK "ContactPage;", logger);
// The filter sits between the page size and the sort order, so the arguments are not simply those
// of list with one added at the end.
StaticMethod searchMethod(pluginClass, "search", "(IILcom/norvane/vorla/util/SearchQueryFilter;I)" PHONEBOOK "ContactPage;", logger);
StaticMethod revisionMethod(pluginClass, "revision", "()Ljava/lang/String;", logger);
StaticMethod getLogoMethod(pluginClass, "getLogo", "(J)Lcom/norvane/vorla/util/Resource;", logger);
StaticMethod capabilitiesMethod(pluginClass, "getContactCapabilities", "()" PHONEBOOK "ContactCapabilities;", logger);
StaticMethod logoMimeTypeMethod(pluginClass, "getLogoMimeType", "()" PHONEBOOK "SupportedFieldList;", logger);
StaticMethod simFieldsMethod(pluginClass, "getSimFields", "()" PHONEBOOK "SupportedFieldList;", logger);
StaticMethod accountListMethod(pluginClass, "accountList", "()" PHONEBOOK "AccountList;", logger);
InstanceMethod pageTotalSize(pageClass, "totalSize", "()I", logger);
InstanceMethod pageAsArray(pageClass, "asArray", "()[" PHONEBOOK "Contact;", logger);
InstanceMethod fieldsAsArray(fieldListClass, "asArray", "()[Ljava/lang/String;", logger);

// Hands the text over as an argument to "%s", so a percent sign in it is not read as a format.
void debug(const char* text) {
    if (logger->enabled(Container::LOG_DEBUG)) logger->debug("%s", text);
}

// The Java side is reachable: false (logged) when the thread has no VM, the address book service
// is missing, or the method or one of the page and field list methods every answer needs.
bool reach(JVMScope& scope, const StaticMethod& method, const char* operation) {
    // The tests stop at the first thing missing and all lead to the same message, so the log names
    // the operation but not which class or method was absent.
    if (scope.valid() && interfaceManagerClass.cls() && method.cls() && method.id() && pageTotalSize.id() && pageAsArray.id() &&
        fieldsAsArray.id())
        return true;
    logger->error("%s: the Java address book is not available", operation);
    return false;
}

// After a Java call: false (logged, cleared) when it threw.
bool threw(JVMScope& scope, const char* operation) {
    // True means that Java did throw: callers give up on true, and remove returns the negated
    // value.
    return CommonPlugin::Peer::javaThrewDescribed(scope.env(), logger, "%s: Java threw %s", operation);
}

// A result Java must give: false (logged) for an exception or null.
bool answered(JVMScope& scope, jobject result, const char* operation) {
    // The exception is looked at before the result, because a result has no meaning after a throw
    // and further JNI calls are not allowed while an exception is pending.
    if (threw(scope, operation)) return false;
    if (result) return true;
    if (logger->enabled(Container::LOG_WARNING)) logger->warning("%s: Java answered null", operation);
    return false;
}

// A Java ContactPage as a list; the outputs change only when the whole page could be read.
bool loadContactPageToList(JVMScope& scope, SharedPtr<ContactList>* list, jobject page, uint32_t* total) {
    // The total is read first and kept in a local. It reaches the caller only after the array, if
    // asked for, has been read to its end.
    JNIEnv* env = scope.env();
    const jint totalSize = env->CallIntMethod(page, pageTotalSize.id());
    if (threw(scope, "Can't get totalSize!")) return false;
    // Without a list only the total is wanted, so the contacts are not fetched from Java at all.
    if (list) {
        jobjectArray array = static_cast<jobjectArray>(env->CallObjectMethod(page, pageAsArray.id()));
        if (!answered(scope, array, "Can't get asArray!")) return false;
        SharedPtr<ContactList> contacts(new ContactList());
        const jsize length = env->GetArrayLength(array);
        for (jsize i = 0; i < length; ++i) {
            jobject element = env->GetObjectArrayElement(array, i);
            SharedPtr<Contact>* holder = extractJContactPeer(env, element);
            // Releases the element at once, so a large page doesn't pile up local references. The
            // array still refers to the Java contact, which keeps its holder usable below.
            if (element) env->DeleteLocalRef(element);
            // One unusable entry fails the whole page rather than being left out, so a caller
            // never takes a shortened page for a complete one.
            if (!holder || !*holder) {
                logger->error("ContactPage holds a null or released contact at %d", static_cast<int>(i));
                return false;
            }
            contacts->add(*holder);
        }
        env->DeleteLocalRef(array);
        // Java's own total, which need not equal the number of contacts in this array.
        contacts->totalSize = static_cast<int32_t>(totalSize);
        *list = contacts;
    }
    if (total) *total = static_cast<uint32_t>(totalSize);
    return true;
}

// A Java SupportedFieldList as a list of texts; a null text is no field name.
bool loadSupportedFieldList(JVMScope& scope, SharedPtr<SupportedFieldList>* list, jobject javaList) {
    // A caller that passes null doesn't want this list; that counts as success and costs no Java
    // call.
    if (!list) return true;
    JNIEnv* env = scope.env();
    jobjectArray array = static_cast<jobjectArray>(env->CallObjectMethod(javaList, fieldsAsArray.id()));
    if (!answered(scope, array, "Can't get g_asFieldArrayMID!")) return false;
    SharedPtr<SupportedFieldList> fields(new SupportedFieldList());
    const jsize length = env->GetArrayLength(array);
    for (jsize i = 0; i < length; ++i) {
        jstring text = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        // A null element gives up the whole list, and the caller's pointer keeps its old value
        // because it is assigned only after the loop.
        if (!text) {
            logger->error("SupportedFieldList holds a null text at %d", static_cast<int>(i));
            return false;
        }
        // The text is turned into a std::string before its local reference is deleted on the next
        // line.
        fields->add(scope.makestdstring(text));
        env->DeleteLocalRef(text);
    }
    env->DeleteLocalRef(array);
    *list = fields;
    return true;
}

// Every operation takes the same path: open a JVMScope, let reach() confirm the Java side, make
// the static call, check the outcome with threw() or answered(), then unpack the result. Output
// pointers may be null when the caller doesn't need the value. False covers every kind of failure,
// and the reason is found only in the log.
class AndroidAddressBookAPI : public AddressBookAPI {
public:
    AndroidAddressBookAPI() {
        debug("AndroidAddressBookAPI loading");
        // Runs in the constructor body, when the member _java is already built. The object comes
        // into being whatever the outcome, and each operation checks the Java side again for
        // itself.
        _java.load();
    }

    ~AndroidAddressBookAPI() override { debug("AndroidAddressBookAPI destroyed"); }

    bool add(const SharedPtr<Contact>& contact) override {
        return store("add", "Calling add contact", addMethod, contact);
    }

    bool edit(const SharedPtr<Contact>& contact) override {
        return store("edit", "Calling editContact", editMethod, contact);
    }

    bool remove(int64_t id) override {
        debug("remove");
        JVMScope scope;
        if (!reach(scope, removeMethod, "remove")) return false;
        // The Java method returns nothing, so success means only that it didn't throw. An id that
        // doesn't exist counts as removed unless Java raises an exception for it.
        scope->CallStaticVoidMethod(pluginClass.cls(), removeMethod.id(), static_cast<jlong>(id));
        return !threw(scope, "remove");
    }

    // False stands for an unknown id as well as for a fault. Only the log level separates them:
    // debug for a missing contact, error for a released one.
    bool get(int64_t id, SharedPtr<Contact>* contact) override {
        debug("get");
        JVMScope scope;
        if (!reach(scope, getMethod, "get")) return false;
        jobject result = scope->CallStaticObjectMethod(pluginClass.cls(), getMethod.id(), static_cast<jlong>(id));
        if (threw(scope, "get")) return false;
        // No contact of that id is an answer like any other (the client gets 404), not a fault.
        if (!result) {
            if (logger->enabled(Container::LOG_DEBUG)) logger->debug("get: Java answered null: no contact %lld", static_cast<long long>(id));
            return false;
        }
        SharedPtr<Contact>* holder = extractJContactPeer(scope.env(), result);
        if (!holder || !*holder) {
            logger->error("get: Java answered a released contact");
            return false;
        }
        // The caller gets a share of the record that the Java peer holds, so a change on one side
        // is seen on the other.
        if (contact) *contact = *holder;
        return true;
    }

    bool getContactList(uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<ContactList>* list,
                        uint32_t* total) override {
        debug("getContactList");
        JVMScope scope;
        if (!reach(scope, listMethod, "getContactList")) return false;
        // Java's int is signed, so a start or size above 2147483647 arrives negative: 4294967295
        // becomes -1. The sort order travels as the plain number of the enum value, which the Java
        // side has to number the same way.
        jobject page = scope->CallStaticObjectMethod(pluginClass.cls(), listMethod.id(), static_cast<jint>(startIndex),
                                                     static_cast<jint>(maxItems), static_cast<jint>(sort));
        return answered(scope, page, "getContactList") && loadContactPageToList(scope, list, page, total);
    }

    bool search(const SearchQueryFilter& filter, uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<ContactList>* list,
                uint32_t* total) override {
        debug("search");
        JVMScope scope;
        if (!reach(scope, searchMethod, "search")) return false;
        jobject javaFilter = nullptr;
        // Building the Java filter can throw a C++ exception. It is caught here so that the caller
        // sees an ordinary false, like any other failure, and the search is not started.
        try {
            javaFilter = CommonPlugin::makeJSearchQueryFilter(&filter);
        } catch (const std::exception& e) {
            logger->error("search: %s", e.what());
            return false;
        }
        jobject page = scope->CallStaticObjectMethod(pluginClass.cls(), searchMethod.id(), static_cast<jint>(startIndex),
                                                     static_cast<jint>(maxItems), javaFilter, static_cast<jint>(sort));
        return answered(scope, page, "search") && loadContactPageToList(scope, list, page, total);
    }

    bool getRevision(std::string* revision) override {
        debug("getRevision");
        JVMScope scope;
        if (!reach(scope, revisionMethod, "getRevision")) return false;
        jobject text = scope->CallStaticObjectMethod(pluginClass.cls(), revisionMethod.id());
        if (!answered(scope, text, "getRevision")) return false;
        // The cast holds because the method was looked up with a signature that returns
        // java.lang.String, and null was ruled out above.
        if (revision) *revision = scope.makestdstring(static_cast<jstring>(text));
        return true;
    }

    bool getLogo(int64_t id, SharedPtr<CommonPlugin::Resource>* logo) override {
        debug("getResource");
        JVMScope scope;
        if (!reach(scope, getLogoMethod, "getLogo")) return false;
        jobject result = scope->CallStaticObjectMethod(pluginClass.cls(), getLogoMethod.id(), static_cast<jlong>(id));
        // Unlike get, a null answer here is logged as a warning and not treated as an ordinary
        // "not found".
        if (!answered(scope, result, "getLogo")) return false;
        SharedPtr<CommonPlugin::Resource>* holder = extractResourcePeer(scope.env(), result);
        // Two cases end here: the object yields no native holder, or its holder no longer has a
        // resource.
        if (!holder || !*holder) {
            logger->error("getLogo: Java answered no LogoResource, or a released one");
            return false;
        }
        if (logo) *logo = *holder;
        return true;
    }

    bool getCapabilities(SharedPtr<ContactCapabilities>* capabilities, SharedPtr<SupportedFieldList>* simFields,
                         SharedPtr<SupportedFieldList>* logoMimeTypes) override {
        debug("getCapabilities");
        JVMScope scope;
        // All three methods are confirmed before the first call, so a Java class that lacks one of
        // them fails before any output is changed.
        if (!reach(scope, capabilitiesMethod, "getCapabilities") || !reach(scope, logoMimeTypeMethod, "getCapabilities") ||
            !reach(scope, simFieldsMethod, "getCapabilities"))
            return false;
        jobject result = scope->CallStaticObjectMethod(pluginClass.cls(), capabilitiesMethod.id());
        if (!answered(scope, result, "getContactCapabilities")) return false;
        SharedPtr<ContactCapabilities>* holder = extractJContactCapabilitiesPeer(scope.env(), result);
        if (!holder || !*holder) {
            logger->error("getCapabilities: Java answered released capabilities");
            return false;
        }
        // Set before the two field lists are fetched. If a later step fails, the method returns
        // false with this output already replaced, so callers must go by the return value and not
        // by the pointer.
        if (capabilities) *capabilities = *holder;
        jobject mimeTypes = scope->CallStaticObjectMethod(pluginClass.cls(), logoMimeTypeMethod.id());
        if (!answered(scope, mimeTypes, "getLogoMimeType")) return false;
        jobject sim = scope->CallStaticObjectMethod(pluginClass.cls(), simFieldsMethod.id());
        if (!answered(scope, sim, "getSimFields")) return false;
        // The SIM fields are loaded first, and the picture types only if that worked. A failure in
        // the second list therefore leaves simFields already filled.
        return loadSupportedFieldList(scope, simFields, sim) && loadSupportedFieldList(scope, logoMimeTypes, mimeTypes);
    }

    bool getAccounts(SharedPtr<AccountList>* accounts) override {
        debug("getAccounts");
        JVMScope scope;
        if (!reach(scope, accountListMethod, "getAccounts")) return false;
        jobject result = scope->CallStaticObjectMethod(pluginClass.cls(), accountListMethod.id());
        // answered() must come first, since the loader needs a real list object and no pending
        // exception.
        return answered(scope, result, "accountList") && loadAccountArrayToList(scope, accounts, result);
    }

private:
    // add and edit: Java gets the caller's record itself, and may change it (add sets the id).
    bool store(const char* operation, const char* calling, const StaticMethod& method, const SharedPtr<Contact>& contact) {
        // add and edit differ only in the Java method and the log texts passed in. The contact
        // must not be null, since its id may be written below.
        debug(operation);
        JVMScope scope;
        if (!reach(scope, method, operation)) return false;
        debug("Creating Java contact");
        jobject javaContact = makeJContact(scope.env(), contact);
        if (!javaContact) {
            // The returned value is not needed, because the null object already means failure.
            scope.exception();
            logger->error("Can't create object because returned NULL");
            return false;
        }
        debug(calling);
        scope->CallStaticVoidMethod(pluginClass.cls(), method.id(), javaContact);
        if (threw(scope, operation)) return false;
        // Java and the caller share one record, so the id Java set is already in place.
        SharedPtr<Contact>* holder = extractJContactPeer(scope.env(), javaContact);
        // Acts only if the peer now holds a different record from the one passed in. If that
        // record has id 57, the caller's contact gets id 57 as well; nothing else is copied back.
        if (holder && *holder && holder->get() != contact.get()) contact->id = (*holder)->id;
        // A peer without a usable record is still a success, because the Java call itself went
        // through. The contact then keeps the id it had.
        return true;
    }

    // Initialised where it is declared, so it is complete before the constructor body calls
    // load(). It refers to the two method objects above, which are defined earlier and so are
    // destroyed after the instance.
    CommonPlugin::Peer::JavaPluginLifetime _java{&pluginLoading, pluginUnloading, "Can't call contacts plugin loading",
                                                 "Can't call contacts plugin unloading", logger};
};

}  // namespace

SharedPtr<AddressBookAPI> AddressBookAPI::instance() {
    // Built on the first call, which is also when the Java loading step runs. C++ guarantees that
    // concurrent first callers wait for one construction, and callers afterwards share this one
    // object.
    static SharedPtr<AddressBookAPI> theInstance(new AndroidAddressBookAPI());
    return theInstance;
}
