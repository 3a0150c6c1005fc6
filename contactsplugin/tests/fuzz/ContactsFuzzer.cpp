// Fuzz target over the contacts service's request side and its writers: a request target (path
// and query, parsed by the runtime) and name/value parameters from the input go through the
// contact id reader and the create/edit parameter reader; a contact it accepts is written as
// JSON, CSV and vCard, each of which must stay well-formed whatever the values hold.
#include <stdint.h>

#include <sstream>
#include <string>
#include <vector>

#include "ContactRecords.h"
#include "ContactRequests.h"
#include "ContactWriters.h"
#include "vorla/testing/FormatChecks.h"
#include "vorla/testing/FuzzInput.h"
#include "vorla/testing/HttpDoubles.h"

using vorla::testing::fuzzFailure;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16 * 1024) return 0;
    vorla::testing::FuzzInput input(data, size);
    const int revision = input.byte() % 4 == 0 ? 2000 : -1;  // old clients also get "logoPath"
    vorla::testing::FakeRequest request;
    request.setTarget("/ws/pim/contacts/" + input.text());
    request.setRevision(revision);
    while (!input.empty()) {
        const std::string name = input.text();
        request.addParameter(name, input.text());
    }

    (void)ContactRequests::parseContactId(request, "/");
    (void)ContactRequests::parseContactId(request, "/logo");

    vorla::testing::FakeResponse response;
    Container::SharedPtr<Contact> contact(new Contact());
    if (!ContactRequests::readContactParameters(request, response, &contact)) {
        if (response.status() != 400 && response.status() != 403) fuzzFailure("refused without 400 or 403", response.raw());
        return 0;
    }
    if (response.status() != 0) fuzzFailure("accepted with an answer already written", response.raw());

    std::ostringstream json;
    writeContactJson(request, json, *contact);
    if (!vorla::testing::JsonCheck(json.str()).valid()) fuzzFailure("contact JSON", json.str());

    Container::SharedPtr<ContactList> list(new ContactList());
    list->add(contact);
    list->totalSize = 1;
    std::ostringstream csv;
    writeContactsCsv(csv, list);
    std::vector<std::vector<std::string> > records;
    if (!vorla::testing::csvRecords(csv.str(), &records) || records.size() != 2) fuzzFailure("contact CSV", csv.str());
    for (const auto& record : records)
        if (record.size() != 26) fuzzFailure("a CSV row without 26 fields", csv.str());

    std::ostringstream card;
    writeContactVCard(card, *contact);
    std::vector<std::string> names;
    if (!vorla::testing::vCardProperties(card.str(), &names) || names.empty() || names.front() != "BEGIN" ||
        names.back() != "END")
        fuzzFailure("vCard lines", card.str());
    for (size_t i = 1; i + 1 < names.size(); ++i)
        if (names[i] == "BEGIN" || names[i] == "END") fuzzFailure("a value that opens or ends a vCard", card.str());
    return 0;
}
