// The address book answered by the application's static Java methods of
// com.norvane.vorla.service.phonebook.ContactsPlugin. Stateless: every result comes fresh from
// Java, as records shared with the Java peers that carried them.
#include <jni.h>

#include <exception>
#include <mutex>

#include "AddressBookAPI.h"
#include "ContactPeers.h"
#include "Container.h"
#include "ContainerJNI.h"
#include "SearchQueryFilter.h"
#include "android/AndroidSearchQueryFilterPeer.h"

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

#define PHONEBOOK "Lcom/norvane/vorla/service/phonebook/"

struct Methods {
    jmethodID pluginLoading, pluginUnloading, add, edit, remove, get, list, search, revision, getLogo, getContactCapabilities,
        getLogoMimeType, getSimFields, accountList, pageTotalSize, pageAsArray, fieldsAsArray;
};

std::mutex methodsLock;
Methods methods = {};
bool methodsReady = false;

// Looked up on first use; a lookup that fails is tried again at the next call.
const Methods* javaMethods(JNIEnv* env) {
    std::lock_guard<std::mutex> g(methodsLock);
    if (methodsReady) return &methods;
    jclass p = pluginClass.cls();
    if (!p || !pageClass.cls() || !fieldListClass.cls() || !interfaceManagerClass.cls()) return nullptr;
    struct Lookup {
        jmethodID* id;
        jclass cls;
        bool isStatic;
        const char* name;
        const char* signature;
    } lookups[] = {
        {&methods.pluginLoading, p, true, "pluginLoading", "()V"},
        {&methods.pluginUnloading, p, true, "pluginUnloading", "()V"},
        {&methods.add, p, true, "add", "(" PHONEBOOK "Contact;)V"},
        {&methods.edit, p, true, "edit", "(" PHONEBOOK "Contact;)V"},
        {&methods.remove, p, true, "delete", "(J)V"},
        {&methods.get, p, true, "get", "(J)" PHONEBOOK "Contact;"},
        {&methods.list, p, true, "list", "(III)" PHONEBOOK "ContactPage;"},
        {&methods.search, p, true, "search", "(IILcom/norvane/vorla/util/SearchQueryFilter;I)" PHONEBOOK "ContactPage;"},
        {&methods.revision, p, true, "revision", "()Ljava/lang/String;"},
        {&methods.getLogo, p, true, "getLogo", "(J)Lcom/norvane/vorla/util/Resource;"},
        {&methods.getContactCapabilities, p, true, "getContactCapabilities", "()" PHONEBOOK "ContactCapabilities;"},
        {&methods.getLogoMimeType, p, true, "getLogoMimeType", "()" PHONEBOOK "SupportedFieldList;"},
        {&methods.getSimFields, p, true, "getSimFields", "()" PHONEBOOK "SupportedFieldList;"},
        {&methods.accountList, p, true, "accountList", "()" PHONEBOOK "AccountList;"},
        {&methods.pageTotalSize, pageClass.cls(), false, "totalSize", "()I"},
        {&methods.pageAsArray, pageClass.cls(), false, "asArray", "()[" PHONEBOOK "Contact;"},
        {&methods.fieldsAsArray, fieldListClass.cls(), false, "asArray", "()[Ljava/lang/String;"},
    };
    for (const Lookup& l : lookups) {
        *l.id = l.isStatic ? env->GetStaticMethodID(l.cls, l.name, l.signature) : env->GetMethodID(l.cls, l.name, l.signature);
        if (!*l.id) {
            env->ExceptionClear();
            logger->error("AndroidAddressBookAPI: no Java method %s %s", l.name, l.signature);
            return nullptr;
        }
    }
    methodsReady = true;
    return &methods;
}

void debug(const char* text) {
    if (logger->enabled(Container::LOG_DEBUG)) logger->debug("%s", text);
}

// The Java side is reachable: false (logged) when the thread has no VM or a method is missing.
const Methods* reach(JVMScope& scope, const char* operation) {
    const Methods* m = scope.valid() ? javaMethods(scope.env()) : nullptr;
    if (!m) logger->error("%s: the Java address book is not available", operation);
    return m;
}

// After a Java call: false (logged, cleared) when it threw.
bool threw(JVMScope& scope, const char* operation) {
    jthrowable e = scope.exception();
    if (!e) return false;
    if (logger->enabled(Container::LOG_WARNING))
        logger->warning("%s: Java threw %s", operation, JVMScope::describe(scope.env(), e).c_str());
    return true;
}

// A result Java must give: false (logged) for an exception or null.
bool answered(JVMScope& scope, jobject result, const char* operation) {
    if (threw(scope, operation)) return false;
    if (result) return true;
    if (logger->enabled(Container::LOG_WARNING)) logger->warning("%s: Java answered null", operation);
    return false;
}

// A Java ContactPage as a list; the outputs change only when the whole page could be read.
bool loadContactPageToList(JVMScope& scope, SharedPtr<ContactList>* list, jobject page, uint32_t* total) {
    const Methods& m = methods;
    JNIEnv* env = scope.env();
    const jint totalSize = env->CallIntMethod(page, m.pageTotalSize);
    if (threw(scope, "Can't get totalSize!")) return false;
    if (list) {
        jobjectArray array = static_cast<jobjectArray>(env->CallObjectMethod(page, m.pageAsArray));
        if (!answered(scope, array, "Can't get asArray!")) return false;
        SharedPtr<ContactList> contacts(new ContactList());
        const jsize length = env->GetArrayLength(array);
        for (jsize i = 0; i < length; ++i) {
            jobject element = env->GetObjectArrayElement(array, i);
            SharedPtr<Contact>* holder = extractJContactPeer(env, element);
            if (element) env->DeleteLocalRef(element);
            if (!holder || !*holder) {
                logger->error("ContactPage holds a null or released contact at %d", static_cast<int>(i));
                return false;
            }
            contacts->add(*holder);
        }
        env->DeleteLocalRef(array);
        contacts->totalSize = static_cast<int32_t>(totalSize);
        *list = contacts;
    }
    if (total) *total = static_cast<uint32_t>(totalSize);
    return true;
}

// A Java SupportedFieldList as a list of texts; a null text is no field name.
bool loadSupportedFieldList(JVMScope& scope, SharedPtr<SupportedFieldList>* list, jobject javaList) {
    if (!list) return true;
    JNIEnv* env = scope.env();
    jobjectArray array = static_cast<jobjectArray>(env->CallObjectMethod(javaList, methods.fieldsAsArray));
    if (!answered(scope, array, "Can't get g_asFieldArrayMID!")) return false;
    SharedPtr<SupportedFieldList> fields(new SupportedFieldList());
    const jsize length = env->GetArrayLength(array);
    for (jsize i = 0; i < length; ++i) {
        jstring text = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        if (!text) {
            logger->error("SupportedFieldList holds a null text at %d", static_cast<int>(i));
            return false;
        }
        fields->add(scope.makestdstring(text));
        env->DeleteLocalRef(text);
    }
    env->DeleteLocalRef(array);
    *list = fields;
    return true;
}

class AndroidAddressBookAPI : public AddressBookAPI {
public:
    AndroidAddressBookAPI() {
        debug("AndroidAddressBookAPI loading");
        JVMScope scope;
        const Methods* m = reach(scope, "pluginLoading");
        if (!m) Container::raiseError("Can't call contacts plugin loading");
        scope->CallStaticVoidMethod(pluginClass.cls(), m->pluginLoading);
        if (threw(scope, "pluginLoading")) Container::raiseError("Can't call contacts plugin loading");
    }

    // A destructor cannot raise: a failed unloading call is logged.
    ~AndroidAddressBookAPI() override {
        debug("AndroidAddressBookAPI destroyed");
        JVMScope scope;
        const Methods* m = reach(scope, "pluginUnloading");
        if (!m) return;
        scope->CallStaticVoidMethod(pluginClass.cls(), m->pluginUnloading);
        if (threw(scope, "pluginUnloading")) logger->error("Can't call contacts plugin unloading");
    }

    bool add(const SharedPtr<Contact>& contact) override {
        return store("add", "Calling add contact", &Methods::add, contact);
    }

    bool edit(const SharedPtr<Contact>& contact) override {
        return store("edit", "Calling editContact", &Methods::edit, contact);
    }

    bool remove(int64_t id) override {
        debug("remove");
        JVMScope scope;
        const Methods* m = reach(scope, "remove");
        if (!m) return false;
        scope->CallStaticVoidMethod(pluginClass.cls(), m->remove, static_cast<jlong>(id));
        return !threw(scope, "remove");
    }

    bool get(int64_t id, SharedPtr<Contact>* contact) override {
        debug("get");
        JVMScope scope;
        const Methods* m = reach(scope, "get");
        if (!m) return false;
        jobject result = scope->CallStaticObjectMethod(pluginClass.cls(), m->get, static_cast<jlong>(id));
        if (!answered(scope, result, "get")) return false;
        SharedPtr<Contact>* holder = extractJContactPeer(scope.env(), result);
        if (!holder || !*holder) {
            logger->error("get: Java answered a released contact");
            return false;
        }
        if (contact) *contact = *holder;
        return true;
    }

    bool getContactList(uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<ContactList>* list,
                        uint32_t* total) override {
        debug("getContactList");
        JVMScope scope;
        const Methods* m = reach(scope, "getContactList");
        if (!m) return false;
        jobject page = scope->CallStaticObjectMethod(pluginClass.cls(), m->list, static_cast<jint>(startIndex),
                                                     static_cast<jint>(maxItems), static_cast<jint>(sort));
        return answered(scope, page, "getContactList") && loadContactPageToList(scope, list, page, total);
    }

    bool search(const SearchQueryFilter& filter, uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<ContactList>* list,
                uint32_t* total) override {
        debug("search");
        JVMScope scope;
        const Methods* m = reach(scope, "search");
        if (!m) return false;
        jobject javaFilter = nullptr;
        try {
            javaFilter = CommonPlugin::makeJSearchQueryFilter(&filter);
        } catch (const std::exception& e) {
            logger->error("search: %s", e.what());
            return false;
        }
        jobject page = scope->CallStaticObjectMethod(pluginClass.cls(), m->search, static_cast<jint>(startIndex),
                                                     static_cast<jint>(maxItems), javaFilter, static_cast<jint>(sort));
        return answered(scope, page, "search") && loadContactPageToList(scope, list, page, total);
    }

    bool getRevision(std::string* revision) override {
        debug("getRevision");
        JVMScope scope;
        const Methods* m = reach(scope, "getRevision");
        if (!m) return false;
        jobject text = scope->CallStaticObjectMethod(pluginClass.cls(), m->revision);
        if (!answered(scope, text, "getRevision")) return false;
        if (revision) *revision = scope.makestdstring(static_cast<jstring>(text));
        return true;
    }

    bool getLogo(int64_t id, SharedPtr<CommonPlugin::Resource>* logo) override {
        debug("getResource");
        JVMScope scope;
        const Methods* m = reach(scope, "getLogo");
        if (!m) return false;
        jobject result = scope->CallStaticObjectMethod(pluginClass.cls(), m->getLogo, static_cast<jlong>(id));
        if (!answered(scope, result, "getLogo")) return false;
        SharedPtr<CommonPlugin::Resource>* holder = extractResourcePeer(scope.env(), result);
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
        const Methods* m = reach(scope, "getCapabilities");
        if (!m) return false;
        jobject result = scope->CallStaticObjectMethod(pluginClass.cls(), m->getContactCapabilities);
        if (!answered(scope, result, "getContactCapabilities")) return false;
        SharedPtr<ContactCapabilities>* holder = extractJContactCapabilitiesPeer(scope.env(), result);
        if (!holder || !*holder) {
            logger->error("getCapabilities: Java answered released capabilities");
            return false;
        }
        if (capabilities) *capabilities = *holder;
        jobject mimeTypes = scope->CallStaticObjectMethod(pluginClass.cls(), m->getLogoMimeType);
        if (!answered(scope, mimeTypes, "getLogoMimeType")) return false;
        jobject sim = scope->CallStaticObjectMethod(pluginClass.cls(), m->getSimFields);
        if (!answered(scope, sim, "getSimFields")) return false;
        return loadSupportedFieldList(scope, simFields, sim) && loadSupportedFieldList(scope, logoMimeTypes, mimeTypes);
    }

    bool getAccounts(SharedPtr<AccountList>* accounts) override {
        debug("getAccounts");
        JVMScope scope;
        const Methods* m = reach(scope, "getAccounts");
        if (!m) return false;
        jobject result = scope->CallStaticObjectMethod(pluginClass.cls(), m->accountList);
        return answered(scope, result, "accountList") && loadAccountArrayToList(scope, accounts, result);
    }

private:
    // add and edit: Java gets the caller's record itself, and may change it (add sets the id).
    bool store(const char* operation, const char* calling, jmethodID Methods::*method, const SharedPtr<Contact>& contact) {
        debug(operation);
        JVMScope scope;
        const Methods* m = reach(scope, operation);
        if (!m) return false;
        debug("Creating Java contact");
        jobject javaContact = makeJContact(scope.env(), contact);
        if (!javaContact) {
            scope.exception();
            logger->error("Can't create object because returned NULL");
            return false;
        }
        debug(calling);
        scope->CallStaticVoidMethod(pluginClass.cls(), m->*method, javaContact);
        if (threw(scope, operation)) return false;
        // Java and the caller share one record, so the id Java set is already in place.
        SharedPtr<Contact>* holder = extractJContactPeer(scope.env(), javaContact);
        if (holder && *holder && holder->get() != contact.get()) contact->id = (*holder)->id;
        return true;
    }
};

}  // namespace

SharedPtr<AddressBookAPI> AddressBookAPI::instance() {
    static SharedPtr<AddressBookAPI> theInstance(new AndroidAddressBookAPI());
    return theInstance;
}
