/*
 * Turns device state values into JSON text in a Body stream and sends that text as the reply.
 * Braces are written by hand and members go through small helpers that add a comma after
 * themselves unless told they are the last. The list writers leave the opening and the array to
 * writeItems and add only the closing brace.
 */
#include "DeviceStateJson.h"

#include <locale>

#include "Constants.h"
#include "JsonMembers.h"
#include "Reply.h"

using CommonPlugin::flagMember;
using CommonPlugin::numberMember;
using CommonPlugin::textMember;

namespace DeviceStateJson {

// With the classic locale the decimal sign stays a point and integers get no grouping. A process
// locale with a decimal comma would otherwise turn 0.5 into 0,5, which is not JSON.
Body::Body() { imbue(std::locale::classic()); }

void floatMember(std::ostream& out, const char* key, float value, bool last) {
    // The key goes out unescaped, so it must be a plain literal. A value of 0.85f prints as 0.85,
    // because six digits hide the widening error.
    out << '"' << key << "\":" << static_cast<double>(value);
    if (!last) out << ',';
}

void writeState(std::ostream& out, const DeviceState& s) {
    out << '{';
    floatMember(out, "batlevel", s.batteryLevel);
    flagMember(out, "charging", s.charging);
    numberMember(out, "androidVersion", s.androidVersion);
    floatMember(out, "accessNetworkStrength", s.accessNetworkStrength);
    floatMember(out, "wifiSignalStrength", s.wifiSignalStrength);
    numberMember(out, "totalInternalBlocks", s.totalInternalBlocks);
    numberMember(out, "freeInternalBlocks", s.freeInternalBlocks);
    numberMember(out, "blockSizeInternal", s.blockSizeInternal);
    numberMember(out, "totalExternalBlocks", s.totalExternalBlocks);
    numberMember(out, "freeExternalBlocks", s.freeExternalBlocks);
    numberMember(out, "blockSizeExternal", s.blockSizeExternal);
    flagMember(out, "speaker", s.speaker);
    flagMember(out, "hasTelephony", s.hasTelephony, true);
    out << '}';
}

void writeMobileNetworks(std::ostream& out, const MobileNetworkList& networks) {
    CommonPlugin::writeItems(out, networks, [](std::ostream& o, const MobileNetwork& n) {
        o << '{';
        textMember(o, CommonPlugin::Constants::id, n.id);
        textMember(o, CommonPlugin::Constants::name, n.name);
        flagMember(o, "ready", n.ready, true);
        o << '}';
    });
    out << '}';
}

void writeContentLock(std::ostream& out, const CommonPlugin::StringArrayList& entries) {
    CommonPlugin::writeItems(out, entries, [](std::ostream& o, const std::string& entry) { CommonPlugin::quotedText(o, entry); });
    out << '}';
}

void send(Container::HttpResponse& response, const Body& body) { CommonPlugin::sendJson(response, std::string(), nullptr, body.str()); }

}  // namespace DeviceStateJson
