// The messaging capabilities and the message folders.
#include <sstream>

#include "Constants.h"
#include "JsonMembers.h"
#include "MessageAggregator.h"
#include "MessageJson.h"
#include "PhoneNumber.h"
#include "Reply.h"
#include "TextingHandlers.h"

namespace K = CommonPlugin::Constants;
using CommonPlugin::PhoneNumber;
using CommonPlugin::unsignedMember;
using Container::HttpRequest;
using Container::HttpResponse;
using Container::SharedPtr;

// Asks the aggregator first and writes the object only after that has worked, so a failure still
// gets a clean 500 and no partial JSON.
void getMessagingCapabilities(HttpRequest& /*request*/, HttpResponse& response) {
    int types = 0;
    uint32_t smsMaxSize = 0;
    if (!MessageAggregator::instance()->capabilities(&types, &smsMaxSize)) {
        CommonPlugin::writeError(response, 500, "failed to execute capabilities please contact developer");
        return;
    }
    std::ostringstream out;
    out << '{';
    unsignedMember(out, "smsMaxSize", smsMaxSize);
    // The same number that writeMessageJson takes as its default limit, so a client knows the size
    // at which list replies cut the text.
    unsignedMember(out, "synopsisMaxSize", static_cast<uint32_t>(synopsisMaxSize));
    // Search limits the client keeps to; no handler enforces them.
    unsignedMember(out, K::smsSearchMaxItemsMin, 0);
    unsignedMember(out, K::smsSearchMaxItemsMax, 60);
    unsignedMember(out, K::smsSearchLengthMin, 1);
    unsignedMember(out, K::smsSearchLengthMax, 1000);
    unsignedMember(out, K::smsDraftsSupported, 1);
    unsignedMember(out, K::smsMultiPartSupported, 1);
    writeJsonConstMember(out, K::unknownPhoneNumber, &PhoneNumber::UNKNOWN_NUMBER);
    writeJsonConstMember(out, K::privatePhoneNumber, &PhoneNumber::PRIVATE_NUMBER);
    writeJsonConstMember(out, K::payphonePhoneNumber, &PhoneNumber::PAYPHONE_NUMBER);
    // The array comes last because the members before it each bring their own comma, while the
    // closing brace must follow the array directly.
    out << "\"" << K::flags << "\":";
    // The bit count covers the whole width of types, 32 where an int has four bytes. The callback
    // gets each bit as a value, and the operator in MessagingAPI.cpp turns it into a word, with
    // those for sms and mms taken from the message types.
    CommonPlugin::writeBitArray(out, static_cast<unsigned>(types), static_cast<unsigned>(8 * sizeof(int)), [](std::ostream& o, uint32_t bit) {
        o << '"' << static_cast<MessagingAPI::Capabilities>(bit) << '"';
    });
    out << '}';
    CommonPlugin::sendJson(response, "", "no-cache", out.str());
}

void getMessageFolders(HttpRequest& /*request*/, HttpResponse& response) {
    SharedPtr<FolderList> folders;
    uint32_t count = 0;
    // The pointer is tested as well as the result, since folders->items is read below.
    if (!MessageAggregator::instance()->folders(&folders, &count) || !folders) {
        CommonPlugin::writeError(response, 500, "failed to execute folders please contact developer");
        return;
    }
    std::ostringstream out;
    CommonPlugin::writeList(out, folders->items, count, [](std::ostream& o, const SharedPtr<Folder>& f) { writeFolderJson(o, *f); });
    CommonPlugin::sendJson(response, "", "no-cache", out.str());
}
