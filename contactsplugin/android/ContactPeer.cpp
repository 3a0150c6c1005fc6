// Java peer of Contact: com.norvane.vorla.service.phonebook.Contact. Java reads and fills contacts
// field by field; a Java contact and the native side always share one record.
#include <string>

#include "ContactPeers.h"
#include "PeerSupport.h"

namespace Peer = CommonPlugin::Peer;
using CommonPlugin::PostalAddress;
using Container::SharedPtr;

namespace {

Peer::PeerClass peerClass(
    "com.norvane.vorla.service.phonebook.Contact", "Contact",
    Peer::Traces(Container::Logger::logger("android/ContactPeer"), Container::LOG_TRACE,
                 "allocated Contact peer object=%p peer=%p contact=%p",
                 "deallocating AndroidContactImpl peer %p for %p"));

Contact& recordOf(JNIEnv* env, jobject object) { return Peer::recordOf<Contact>(env, object, peerClass); }

// A pointer to member names a field without needing a record, so a kind code can be resolved, or
// refused as null, before any contact is touched.
typedef std::string Contact::*TextField;
typedef PostalAddress Contact::*AddressField;

// Java's kind codes; every other code selects nothing.
TextField numberOf(jint code) {
    switch (code) {
        case 1: return &Contact::homePhoneNo;
        case 2: return &Contact::mobilePhoneNo;
        case 3: return &Contact::workPhoneNo;
        case 4: return &Contact::faxPhoneNo;
        // There is no code 5: it falls to the default and selects nothing.
        case 6: return &Contact::pagerPhoneNo;
        case 7: return &Contact::otherPhoneNo;
        default: return nullptr;
    }
}

// Codes are separate for each kind of field: 2 is the work address here, but the mobile number in
// numberOf and the business address in addressOf.
TextField emailOf(jint code) {
    switch (code) {
        case 1: return &Contact::homeEmail;
        case 2: return &Contact::workEmail;
        case 3: return &Contact::otherEmail;
        default: return nullptr;
    }
}

AddressField addressOf(jint code) {
    switch (code) {
        case 1: return &Contact::homePostalAddress;
        case 2: return &Contact::businessPostalAddress;
        default: return nullptr;
    }
}

// A text picked by kind code; null, without looking at the record, for a code that selects nothing.
template <TextField (*Select)(jint)>
jstring JNICALL codedGetter(JNIEnv* env, jobject object, jint code) {
    // The return type is spelled out because the lambda returns both nullptr and a jstring, which
    // deduction would reject.
    return Container::nativeBoundary(env, static_cast<jstring>(nullptr), [&]() -> jstring {
        const TextField field = Select(code);
        if (!field) return nullptr;
        Container::JVMScope scope(env);
        // For getNumber with code 2, Select gives mobilePhoneNo and this reads that member of the
        // object's record.
        const std::string copy = recordOf(env, object).*field;
        return scope.makejstring(copy);
    });
}

template <TextField (*Select)(jint)>
void JNICALL codedSetter(JNIEnv* env, jobject object, jstring value, jint code) {
    Container::nativeBoundaryVoid(env, [&]() {
        Container::JVMScope scope(env);
        const std::string text = scope.makestdstring(value);
        // A code that selects nothing drops the text without an error raised here, and the record
        // is not looked up.
        if (const TextField field = Select(code)) recordOf(env, object).*field = text;
    });
}

// Reads one part of one address: the part is fixed at compile time, the address is chosen by code
// at run time. getCity with code 2 reads businessPostalAddress.city; code 3 gives null.
template <std::string PostalAddress::*Part>
jstring JNICALL addressPartGetter(JNIEnv* env, jobject object, jint code) {
    return Container::nativeBoundary(env, static_cast<jstring>(nullptr), [&]() -> jstring {
        const AddressField address = addressOf(code);
        if (!address) return nullptr;
        Container::JVMScope scope(env);
        const std::string copy = recordOf(env, object).*address.*Part;
        return scope.makejstring(copy);
    });
}

// Builds the name from the first and last name only; displayName plays no part. The result is
// never empty: "Anna" and "Roe" give "Anna Roe", "Anna" alone gives "Anna", and two empty names
// give a single blank.
jstring JNICALL getName(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jstring>(nullptr), [&]() {
        Container::JVMScope scope(env);
        const Contact& c = recordOf(env, object);
        std::string name;
        if (c.firstName.empty() && c.lastName.empty())
            name = " ";
        else if (c.firstName.empty())
            name = c.lastName;
        else if (c.lastName.empty())
            name = c.firstName;
        else
            name = c.firstName + " " + c.lastName;
        return scope.makejstring(name);
    });
}

// Up to the first blank is the first name, the rest the last name.
void JNICALL setName(JNIEnv* env, jobject object, jstring value) {
    Container::nativeBoundaryVoid(env, [&]() {
        Container::JVMScope scope(env);
        const std::string text = scope.makestdstring(value);
        // Both names are replaced on every call, so a text without a blank also clears the last
        // name.
        Contact& c = recordOf(env, object);
        // Only the first blank splits, and nothing is trimmed: "Anna Maria Roe" gives "Anna" and
        // "Maria Roe", " Roe" gives an empty first name and "Roe". A lone blank, which getName
        // returns for a nameless contact, gives two empty names again. A first name that itself
        // holds a blank does not survive a getName and setName round trip.
        const size_t blank = text.find(' ');
        c.firstName = blank == std::string::npos ? text : text.substr(0, blank);
        c.lastName = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    });
}

// The non-empty parts, each followed by one blank.
jstring JNICALL getPostalAddress(JNIEnv* env, jobject object, jint code) {
    return Container::nativeBoundary(env, static_cast<jstring>(nullptr), [&]() {
        Container::JVMScope scope(env);
        PostalAddress address;
        // A code that selects nothing leaves the freshly constructed address in place, so the
        // result is still a string, where getStreet and the other part getters give null.
        if (const AddressField field = addressOf(code)) address = recordOf(env, object).*field;
        std::string text;
        // State comes before post code here, the reverse of the argument order of
        // setPostalAddress.
        for (const std::string* part : {&address.street, &address.city, &address.state, &address.postCode, &address.country}) {
            // The last part keeps its blank too: "1 High St", "Leeds" and "LS1" with no state or
            // country give "1 High St Leeds LS1 ".
            if (!part->empty()) text += *part + " ";
        }
        return scope.makejstring(text);
    });
}

// The third argument is the postal code, the fourth the state.
void JNICALL setPostalAddress(JNIEnv* env, jobject object, jstring street, jstring city, jstring postCode, jstring state,
                              jstring country, jint code) {
    Container::nativeBoundaryVoid(env, [&]() {
        Container::JVMScope scope(env);
        // Filled apart from the record and assigned as a whole, so the contact is untouched until
        // all five texts are converted. Parts of the former address do not survive the call.
        PostalAddress address;
        address.street = scope.makestdstring(street);
        address.city = scope.makestdstring(city);
        address.postCode = scope.makestdstring(postCode);
        address.state = scope.makestdstring(state);
        address.country = scope.makestdstring(country);
        if (const AddressField field = addressOf(code)) recordOf(env, object).*field = address;
    });
}

// A contact without an account gives null.
jobject JNICALL getAccount(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jobject>(nullptr), [&]() -> jobject {
        // This copy of the pointer keeps the account alive while its Java object is made, even if
        // the contact lets go of it meanwhile.
        const SharedPtr<Account> account = recordOf(env, object).account;
        if (!account) return nullptr;
        return makeJAccountPeer(env, account);
    });
}

// Null clears the account.
void JNICALL setAccount(JNIEnv* env, jobject object, jobject account) {
    Container::nativeBoundaryVoid(env, [&]() {
        Contact& c = recordOf(env, object);
        if (!account) {
            c.account.reset();
            return;
        }
        SharedPtr<Account>* holder = extractJAccountPeer(env, account);
        // Null has already been handled as a request to clear, so a missing or empty holder here
        // is an error. Throwing before the assignment leaves the contact's former account in
        // place.
        if (!holder || !*holder) throw Container::Error("Account peer is not valid");
        // Copies the pointer, not the account: the contact and the Java account then share one
        // record, and a later change to it shows in both.
        c.account = *holder;
    });
}

jobject JNICALL getLogo(JNIEnv* env, jobject object) {
    return Container::nativeBoundary(env, static_cast<jobject>(nullptr), [&]() -> jobject {
        // Java gets a new object around the same picture record on each call, so compare pictures
        // by content and not by object identity.
        const SharedPtr<CommonPlugin::Resource> logo = recordOf(env, object).logo;
        if (!logo) return nullptr;
        return makeJLogoResource(env, logo);
    });
}

// Null removes the picture.
void JNICALL setLogo(JNIEnv* env, jobject object, jobject logo) {
    Container::nativeBoundaryVoid(env, [&]() {
        Contact& c = recordOf(env, object);
        if (!logo) {
            c.logo.reset();
            return;
        }
        // The holder is also null when Java passes a Resource that is not a LogoResource; that
        // ends in the error below, and the contact keeps its picture.
        SharedPtr<CommonPlugin::Resource>* holder = extractResourcePeer(env, logo);
        if (!holder || !*holder) throw Container::Error("LogoResource peer is not valid");
        c.logo = *holder;
    });
}

// The parentheses belong to the value: they hold the commas between template arguments together
// when the text passes through PEER_NATIVE.
#define TEXT_GETTER(member) (&Peer::textGetter<Contact, &Contact::member, &peerClass>)
#define TEXT_SETTER(member) (&Peer::textSetter<Contact, &Contact::member, &peerClass>)
#define STRING_GET "()Ljava/lang/String;"
#define STRING_SET "(Ljava/lang/String;)V"
#define CODED_GET "(I)Ljava/lang/String;"

PEER_LIFETIME(peerClass, Contact);
// The first argument is the Java method's name, the second its JNI descriptor. JNI does not
// compare the descriptor with the C++ parameters, so the two must be kept in step by hand.
PEER_NATIVE(peerClass, getId, "()J", (&Peer::longGetter<Contact, int64_t, &Contact::id, &peerClass>));
PEER_NATIVE(peerClass, setId, "(J)V", (&Peer::longSetter<Contact, int64_t, &Contact::id, &peerClass>));
PEER_NATIVE(peerClass, getTitle, STRING_GET, TEXT_GETTER(title));
PEER_NATIVE(peerClass, getSuffix, STRING_GET, TEXT_GETTER(suffix));
PEER_NATIVE(peerClass, getFirstName, STRING_GET, TEXT_GETTER(firstName));
PEER_NATIVE(peerClass, getLastName, STRING_GET, TEXT_GETTER(lastName));
PEER_NATIVE(peerClass, getDisplayName, STRING_GET, TEXT_GETTER(displayName));
PEER_NATIVE(peerClass, getNickName, STRING_GET, TEXT_GETTER(nickName));
PEER_NATIVE(peerClass, getName, STRING_GET, &getName);
PEER_NATIVE(peerClass, setName, STRING_SET, &setName);
PEER_NATIVE(peerClass, setFirstName, STRING_SET, TEXT_SETTER(firstName));
PEER_NATIVE(peerClass, setNickName, STRING_SET, TEXT_SETTER(nickName));
PEER_NATIVE(peerClass, setLastName, STRING_SET, TEXT_SETTER(lastName));
PEER_NATIVE(peerClass, setDisplayName, STRING_SET, TEXT_SETTER(displayName));
PEER_NATIVE(peerClass, setTitle, STRING_SET, TEXT_SETTER(title));
PEER_NATIVE(peerClass, setSuffix, STRING_SET, TEXT_SETTER(suffix));
// The selector is a template argument, so numbers and emails share one getter body and one setter
// body; a new kind of coded text needs only its own selector.
PEER_NATIVE(peerClass, getNumber, CODED_GET, &codedGetter<&numberOf>);
PEER_NATIVE(peerClass, getDefaultNumber, STRING_GET, TEXT_GETTER(defaultPhoneNo));
PEER_NATIVE(peerClass, setDefaultNumber, STRING_SET, TEXT_SETTER(defaultPhoneNo));
PEER_NATIVE(peerClass, getAccount, "()Lcom/norvane/vorla/service/phonebook/Account;", &getAccount);
PEER_NATIVE(peerClass, setAccount, "(Lcom/norvane/vorla/service/phonebook/Account;)V", &setAccount);
// The text comes before the code, as in the parameters of codedSetter after env and object.
PEER_NATIVE(peerClass, setNumber, "(Ljava/lang/String;I)V", &codedSetter<&numberOf>);
PEER_NATIVE(peerClass, getEmail, CODED_GET, &codedGetter<&emailOf>);
PEER_NATIVE(peerClass, setEmail, "(Ljava/lang/String;I)V", &codedSetter<&emailOf>);
PEER_NATIVE(peerClass, getFavourite, "()Z", (&Peer::boolGetter<Contact, &Contact::favourite, &peerClass>));
PEER_NATIVE(peerClass, setFavourite, "(Z)V", (&Peer::boolSetter<Contact, &Contact::favourite, &peerClass>));
PEER_NATIVE(peerClass, getNotes, STRING_GET, TEXT_GETTER(notes));
PEER_NATIVE(peerClass, setNotes, STRING_SET, TEXT_SETTER(notes));
PEER_NATIVE(peerClass, getPostalAddress, CODED_GET, &getPostalAddress);
PEER_NATIVE(peerClass, getStreet, CODED_GET, &addressPartGetter<&PostalAddress::street>);
PEER_NATIVE(peerClass, getCity, CODED_GET, &addressPartGetter<&PostalAddress::city>);
PEER_NATIVE(peerClass, getState, CODED_GET, &addressPartGetter<&PostalAddress::state>);
PEER_NATIVE(peerClass, getPostCode, CODED_GET, &addressPartGetter<&PostalAddress::postCode>);
PEER_NATIVE(peerClass, getCountry, CODED_GET, &addressPartGetter<&PostalAddress::country>);
// Five strings, then the kind code. As the five have one type, neither the compiler nor JNI would
// notice two of them swapped.
PEER_NATIVE(peerClass, setPostalAddress,
            "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)V", &setPostalAddress);
PEER_NATIVE(peerClass, getOrganisation, STRING_GET, TEXT_GETTER(organisation));
PEER_NATIVE(peerClass, setOrganisation, STRING_SET, TEXT_SETTER(organisation));
PEER_NATIVE(peerClass, getJobTitle, STRING_GET, TEXT_GETTER(jobTitle));
PEER_NATIVE(peerClass, setJobTitle, STRING_SET, TEXT_SETTER(jobTitle));
PEER_NATIVE(peerClass, getLogo, "()Lcom/norvane/vorla/util/Resource;", &getLogo);
// The descriptor names the general Resource type, so Java may pass other kinds; setLogo relies on
// extractResourcePeer to turn those away.
PEER_NATIVE(peerClass, setLogo, "(Lcom/norvane/vorla/util/Resource;)V", &setLogo);

}  // namespace

// No contact data is copied: setters called on the Java object write into the record that the
// caller holds.
jobject makeJContact(JNIEnv* env, const SharedPtr<Contact>& contact) { return peerClass.make(*env, contact); }

SharedPtr<Contact>* extractJContactPeer(JNIEnv* env, jobject contact) { return Peer::holderOf<Contact>(env, contact, peerClass); }
