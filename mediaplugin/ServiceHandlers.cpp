// /ws/content/capabilities and /ws/content/mimetypes.
#include <sstream>
#include <string>

#include "JsonMembers.h"
#include "MediaHandlers.h"
#include "MediaRequests.h"
#include "MimeType.h"
#include "Reply.h"

using namespace MediaRequests;
using CommonPlugin::MimeType;

// Answers two service URLs: a fixed capabilities object, and the table of file extensions and mime
// types. The table request first settles the form from the Accept header and tries to answer by
// tag. Only then does it ask ContentAPI for the API level and device name to choose one of three
// tables, filter the entries and build the whole body as a string for sending.
void PluginHandleCapabilities(HttpRequest&, HttpResponse& response) {
    CommonPlugin::Reply(response, 200).json().cache("no-cache").stream() << "{\"" << K::runMediaScanner << "\":1}";
}

void PluginHandleMimeTypesGetList(HttpRequest& request, HttpResponse& response) {
    // Each form has a tag of its own, so that the one of a form never validates the other.
    static const std::string jsonTag = CommonPlugin::entityTag(MimeType::allRevision());
    static const std::string plainTag = CommonPlugin::entityTag(MimeType::allRevision() + " text/plain");
    std::string accept;
    const bool plain = request.header("Accept", &accept) && accept == "text/plain";
    const std::string& tag = plain ? plainTag : jsonTag;
    if (CommonPlugin::answeredNotModified(request, response, tag, CommonPlugin::AcceptForm::TAGGED)) return;
    int32_t level = 8;  // without an answer, the newer table
    std::string deviceName;
    // Both results are ignored on purpose of the defaults: after a failure level is still 8 and
    // deviceName still empty, which selects the last table.
    ContentAPI::instance()->getAPILevel(&level);
    ContentAPI::instance()->getDeviceName(&deviceName);
    MimeType::const_iterator begin, end;
    // The level is tested first, so the device name matters only from level 8 on.
    if (level <= 7) {
        begin = MimeType::supported7Begin();
        end = MimeType::supported7End();
    } else if (deviceName == "RV-N3120") {
        begin = MimeType::supported8FenwicBegin();
        end = MimeType::supported8FenwicEnd();
    } else {
        begin = MimeType::supported8Begin();
        end = MimeType::supported8End();
    }
    SearchQueryFilter filter;
    bool listAny = true;
    std::string queryText;
    if (request.parameter(K::searchQuery, 0, &queryText)) {
        filter.query = queryText;
        // A query that does not parse switches the loop off: the JSON form is then {"items":[]},
        // not an error.
        listAny = filter.parse();
    }
    std::ostringstream body;
    if (!plain) body << "{\"items\":[";
    bool first = true;
    for (MimeType::const_iterator i = begin; listAny && i != end; ++i) {
        const std::string& text = i->second->text();
        // Without unqualified words an entry is listed at once; otherwise one matching word is
        // enough. For mp3 with audio/mpeg, "audio" matches as part of the type and ".mp3" as dot
        // plus extension, but "mp3" does not match.
        bool listed = filter.size(SearchQueryFilter::UNQUALIFIED) == 0;
        for (auto w = filter.begin(SearchQueryFilter::UNQUALIFIED); !listed && w != filter.end(SearchQueryFilter::UNQUALIFIED); ++w)
            listed = text.find(*w) != std::string::npos || *w == "." + i->first;
        if (!listed) continue;
        if (plain) {
            body << i->first << ' ' << text << '\n';
        } else {
            // The comma depends on entries written, not on entries visited, so filtered ones leave
            // no gap.
            if (!first) body << ',';
            first = false;
            body << '{';
            CommonPlugin::textMember(body, K::name, text);
            CommonPlugin::textMember(body, K::fileExtension, i->first, true);
            body << '}';
        }
    }
    if (!plain) body << "]}";
    const std::string text = body.str();
    CommonPlugin::sendJsonWithLength(response, tag, "private, must-revalidate, max-age=30", text, "Accept");
}
