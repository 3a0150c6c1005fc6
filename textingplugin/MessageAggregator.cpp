// Routes single-message operations by type through the capability bits, and joins what every
// backend answers for lists, searches, folders, capabilities and revisions.
#include "MessageAggregator.h"

#include "AndroidSMSAPI.h"

using Container::SharedPtr;

// Every caller shares this one aggregator, and the static pointer keeps it alive after callers
// drop theirs.
SharedPtr<MessageAggregator> MessageAggregator::instance() {
    // Made under the language's one-time guard; a constructor that raises is tried again next time.
    static SharedPtr<MessageAggregator> aggregator(new MessageAggregator());
    return aggregator;
}

MessageAggregator::MessageAggregator() { _backends.push_back(SharedPtr<MessagingAPI>(new AndroidSMSAPI())); }

// The list must hold no null pointers, because the loops over _backends call through each entry
// unchecked.
MessageAggregator::MessageAggregator(const Backends& backends) : _backends(backends) {}

// Picks the first backend, in list order, whose capability bits include the type. A backend that
// fails to report its capabilities ends the search at once, even if a later one could take the
// type. On false, *backend is left as it was.
bool MessageAggregator::backendFor(int type, SharedPtr<MessagingAPI>* backend) {
    for (const SharedPtr<MessagingAPI>& b : _backends) {
        int types = 0;
        if (!b->capabilities(&types, nullptr)) return false;
        // Only the type values 1 and 2 are capability bits of a message type.
        if ((type == Message::SMS || type == Message::MMS) && (types & type)) {
            *backend = b;
            return true;
        }
    }
    return false;
}

// The type bits of all backends are combined with OR, so bits 1 and 2 from two backends give 3.
// Either output may be null, and neither is written unless every backend answers.
bool MessageAggregator::capabilities(int* types, uint32_t* smsMaxSize) {
    int all = 0;
    uint32_t size = 0;
    for (const SharedPtr<MessagingAPI>& b : _backends) {
        int t = 0;
        uint32_t s = 0;
        if (!b->capabilities(&t, &s)) return false;
        all |= t;
        // Only a backend with the SMS bit may set the size, a later one replacing an earlier; with
        // none it stays 0.
        if (t & MessagingAPI::CAP_SMS) size = s;
    }
    if (types) *types = all;
    if (smsMaxSize) *smsMaxSize = size;
    return true;
}

// The && chain matters: b is still null unless backendFor returns true, so the call through it
// must come last.
bool MessageAggregator::get(Message::TYPE type, const std::string& id, SharedPtr<Message>* message) {
    SharedPtr<MessagingAPI> b;
    return backendFor(type, &b) && b->get(id, message);
}

bool MessageAggregator::remove(Message::TYPE type, const std::string& id) {
    SharedPtr<MessagingAPI> b;
    return backendFor(type, &b) && b->remove(id);
}

// The null test must stay first, since the type that chooses the backend is read from the message
// itself.
bool MessageAggregator::update(const SharedPtr<Message>& message) {
    SharedPtr<MessagingAPI> b;
    return message && backendFor(message->type, &b) && b->update(message);
}

bool MessageAggregator::send(SharedPtr<Message>& message) {
    SharedPtr<MessagingAPI> b;
    return message && backendFor(message->type, &b) && b->send(message);
}

bool MessageAggregator::add(SharedPtr<Message>& message) {
    SharedPtr<MessagingAPI> b;
    return message && backendFor(message->type, &b) && b->add(message);
}

bool MessageAggregator::send(const std::string& /*id*/) { return false; }

bool MessageAggregator::setNotificationsVisitor(const SharedPtr<NotificationsVisitor>& /*visitor*/) { return false; }

namespace {

// Asks every backend for its page and joins them; the first refusal drops the whole answer.
template <class Ask>
bool joinPages(const MessageAggregator::Backends& backends, Ask ask, SharedPtr<MessageList>* list) {
    // Pages gather in a separate list, so a refusal halfway leaves the caller's list untouched.
    SharedPtr<MessageList> joined(new MessageList());
    for (const SharedPtr<MessagingAPI>& b : backends) {
        SharedPtr<MessageList> page;
        if (!ask(*b, &page)) return false;
        // A backend may succeed without supplying a page; it then adds neither messages nor to the
        // estimate.
        if (!page) continue;
        for (const SharedPtr<Message>& m : page->items) joined->add(m);
        joined->estimatedResultSize += page->estimatedResultSize;
    }
    if (list) *list = joined;
    return true;
}

}  // namespace

bool MessageAggregator::list(uint32_t startIndex, uint32_t maxItems, MessagingAPI::SORTS sort, SharedPtr<MessageList>* list) {
    // The lambda captures the arguments by reference, which holds because joinPages calls it
    // before returning and keeps no copy.
    return joinPages(
        _backends, [&](MessagingAPI& b, SharedPtr<MessageList>* page) { return b.list(startIndex, maxItems, sort, page); }, list);
}

bool MessageAggregator::search(const CommonPlugin::SearchQueryFilter& filter, uint32_t startIndex, uint32_t maxItems,
                               MessagingAPI::SORTS sort, SharedPtr<MessageList>* list) {
    return joinPages(
        _backends,
        [&](MessagingAPI& b, SharedPtr<MessageList>* page) { return b.search(filter, startIndex, maxItems, sort, page); }, list);
}

// Each backend's revision is preceded by an underscore, in list order: "7" and "12" give "_7_12".
// A change in any one backend's revision therefore shows in the joined text, and so does
// reordering backends whose revisions differ. With no backends the result is empty.
bool MessageAggregator::getRevision(std::string* revision) {
    std::string joined;
    for (const SharedPtr<MessagingAPI>& b : _backends) {
        std::string one;
        if (!b->getRevision(&one)) return false;
        joined += "_";
        joined += one;
    }
    if (revision) *revision = joined;
    return true;
}

// Folders are appended in backend order, with no merging of duplicates. Both outputs are optional
// and are written only after the last backend has answered.
bool MessageAggregator::folders(SharedPtr<FolderList>* folders, uint32_t* count) {
    SharedPtr<FolderList> joined(new FolderList());
    uint32_t total = 0;
    for (const SharedPtr<MessagingAPI>& b : _backends) {
        SharedPtr<FolderList> some;
        uint32_t n = 0;
        if (!b->folders(&some, &n)) return false;
        if (some) joined->items.insert(joined->items.end(), some->items.begin(), some->items.end());
        // The total adds the counts the backends report, not the number of items joined, so a
        // backend that gives a count but no list still contributes.
        total += n;
    }
    if (count) *count = total;
    if (folders) *folders = joined;
    return true;
}
