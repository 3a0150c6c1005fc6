// The text forms of sort orders and capabilities.
#include "MessagingAPI.h"

#include "EnumText.h"

namespace {

Container::Logger* const logger = Container::Logger::logger("MessagingAPI");

const CommonPlugin::EnumText sortWords[] = {{MessagingAPI::NATURAL, "natural"},
                                            {MessagingAPI::TIMESTAMP_DESCENDING, "timestamp_descending"}};
// The words for sms and mms are not here because the operator below takes them from Message::TYPE.
// A new capability needs an entry here or a branch there.
const CommonPlugin::EnumText capabilityWords[] = {{MessagingAPI::CAP_UPDATE, "update"}, {MessagingAPI::CAP_THREADS, "threads"}};

// One more than the 20 characters of "timestamp_descending", the longest sort word; adding a
// longer word means looking at this number again.
const size_t SORT_LIMIT = 21;

}  // namespace

std::istream& operator>>(std::istream& in, MessagingAPI::SORTS& sort) {
    // Needs no start value: it is read only after a word has matched. Otherwise sort keeps what
    // the caller put in it.
    int value;
    if (CommonPlugin::readEnumText(in, sortWords, SORT_LIMIT, logger, "message type may be natural,timestamp_descending",
                                     &value))
        sort = static_cast<MessagingAPI::SORTS>(value);
    return in;
}

std::ostream& operator<<(std::ostream& out, MessagingAPI::SORTS sort) {
    return out << CommonPlugin::enumText(sortWords, static_cast<int>(sort), "sort");
}

std::ostream& operator<<(std::ostream& out, MessagingAPI::Capabilities capability) {
    // The message types' own words for the bits they share.
    if (capability == MessagingAPI::CAP_SMS || capability == MessagingAPI::CAP_MMS)
        return out << static_cast<Message::TYPE>(capability);
    return out << CommonPlugin::enumText(capabilityWords, static_cast<int>(capability), "sort");
}
