// Java peer of Account: com.norvane.vorla.service.phonebook.Account, and the reading of a Java
// AccountList.
#include <atomic>

#include "ContactPeers.h"
#include "PeerSupport.h"

namespace Peer = CommonPlugin::Peer;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/AccountPeer");
Peer::PeerClass peerClass(
    "com.norvane.vorla.service.phonebook.Account", "Account",
    Peer::Traces(logger, Container::LOG_TRACE, "allocated Account peer object=%p peer=%p account=%p",
                 "deallocating AndroidContactImpl peer %p for %p"));
// Held as a global reference because a local class reference would end with the native call that
// created it.
Container::JNIClassGlobalReference accountListClass("com.norvane.vorla.service.phonebook.AccountList");
// Cached method ids, filled on first use. Threads that race here look up the same ids, so atomics
// are enough and no lock is needed.
std::atomic<jmethodID> totalSizeId(nullptr);
std::atomic<jmethodID> asArrayId(nullptr);

// Resolves both ids or reports false. A failed lookup stores null, so the next call tries again
// instead of keeping the failure.
bool listMethods(JNIEnv* env) {
    if (totalSizeId.load() && asArrayId.load()) return true;
    if (!accountListClass.cls()) return false;
    jmethodID total = env->GetMethodID(accountListClass.cls(), "totalSize", "()I");
    // Skipped when the first lookup failed, because that leaves a Java exception pending and
    // GetMethodID must not be called with one.
    jmethodID array = total ? env->GetMethodID(accountListClass.cls(), "asArray", "()[Lcom/norvane/vorla/service/phonebook/Account;")
                            : nullptr;
    if (env->ExceptionCheck()) env->ExceptionClear();
    totalSizeId.store(total);
    asArrayId.store(array);
    return total && array;
}

// Returns false so that a caller can log and give up in a single statement.
bool failed(const char* what) {
    logger->error("%s", what);
    return false;
}

PEER_LIFETIME(peerClass, Account);
PEER_NATIVE(peerClass, setName, "(Ljava/lang/String;)V", (&Peer::textSetter<Account, &Account::name, &peerClass>));
PEER_NATIVE(peerClass, getName, "()Ljava/lang/String;", (&Peer::textGetter<Account, &Account::name, &peerClass>));
PEER_NATIVE(peerClass, setType, "(Ljava/lang/String;)V", (&Peer::textSetter<Account, &Account::type, &peerClass>));
PEER_NATIVE(peerClass, getType, "()Ljava/lang/String;", (&Peer::textGetter<Account, &Account::type, &peerClass>));

}  // namespace

jobject makeJAccountPeer(JNIEnv* env, const Container::SharedPtr<Account>& account) { return peerClass.make(*env, account); }

// The result needs two tests: the pointer itself may be null, and the SharedPtr it points at may
// be empty.
Container::SharedPtr<Account>* extractJAccountPeer(JNIEnv* env, jobject account) {
    return Peer::holderOf<Account>(env, account, peerClass);
}

// Builds a separate list and hands it over only at the end, so the caller's list is untouched on
// failure.
bool loadAccountArrayToList(Container::JVMScope& scope, Container::SharedPtr<AccountList>* list, jobject javaList) {
    JNIEnv* env = scope.env();
    if (!javaList || !listMethods(env)) return failed("AccountList is not available");
    const jint totalSize = env->CallIntMethod(javaList, totalSizeId.load());
    if (scope.exception()) return failed("Can't get totalAccountSize!");
    // A caller without a list still learns whether the total could be read; the array is not
    // fetched.
    if (!list) return true;
    jobjectArray array = static_cast<jobjectArray>(env->CallObjectMethod(javaList, asArrayId.load()));
    if (scope.exception() || !array) return failed("Can't get asAccountArray!");
    Container::SharedPtr<AccountList> accounts(new AccountList());
    const jsize length = env->GetArrayLength(array);
    for (jsize i = 0; i < length; ++i) {
        jobject element = env->GetObjectArrayElement(array, i);
        Container::SharedPtr<Account>* holder = extractJAccountPeer(env, element);
        // Freed in each round, or a long list could fill the local reference table. The array
        // still keeps the Java object alive while its holder is used below.
        if (element) env->DeleteLocalRef(element);
        if (!holder || !*holder) return failed("AccountList holds a null or released account");
        accounts->add(*holder);
    }
    env->DeleteLocalRef(array);
    // Java's own total, not the number of elements read.
    accounts->totalSize = static_cast<int32_t>(totalSize);
    *list = accounts;
    return true;
}
