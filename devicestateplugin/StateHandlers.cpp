// The read-only state endpoints: platform, battery, signal strengths, storage, device name,
// telephony, live notification, mobile networks, all of these together, and the content lock
// list. Each answers any method alike.
#include <stdint.h>
#include <sys/stat.h>

#include <string>

#include "ClientPath.h"
#include "HandedFile.h"
#include "PathAct.h"
#include "Constants.h"
#include "Container.h"
#include "DeviceStateHandlers.h"
#include "DeviceStateJson.h"
#include "JsonMembers.h"
#include "Reply.h"
#include "SystemStateAPI.h"

using Container::HttpRequest;
using Container::HttpResponse;
using Container::SharedPtr;
using CommonPlugin::flagMember;
using CommonPlugin::numberMember;
using CommonPlugin::textMember;
using CommonPlugin::writeError;
using DeviceStateJson::Body;
using DeviceStateJson::floatMember;

namespace {

// MEMORY is a prefix of the other three, so the handler compares whole paths for the first three
// and uses a prefix test only for MEMORY_PATH.
const char* const MEMORY = "/ws/system/state/memory";
const char* const MEMORY_EXTERNAL = "/ws/system/state/memory/external";
const char* const MEMORY_INTERNAL = "/ws/system/state/memory/internal";
const char* const MEMORY_PATH = "/ws/system/state/memory/path";

bool hasControlCharacter(const std::string& text) {
    // The bytes are read as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be
    // negative, fall below 0x20 and make accented names look like control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// The free blocks and block size of the storage holding a client's path, which must be absolute
// and lie inside the storage roots.
void answerMemoryOfPath(const std::string& storagePath, HttpResponse& response) {
    // The text is empty when the URL ends right after "path".
    if (storagePath.empty()) {
        writeError(response, 400, "missing memory path");
        return;
    }
    // The prefix test in the caller does not ask for a slash, so a URL ending in
    // "/memory/pathology" arrives here as "ology" and is turned away with 400.
    if (storagePath[0] != '/' || hasControlCharacter(storagePath)) {
        writeError(response, 400, "invalid memory path");
        return;
    }
    std::string resolved;
    // On refusal allowClientPath is given the response to answer on, so nothing more is written
    // here.
    if (!CommonPlugin::allowClientPath(response, storagePath, CommonPlugin::PathUse::TARGET, &resolved)) return;
    // The phone measures the storage of the entry opened here: a link swapped in after the check
    // leads it to no other file system.
    const CommonPlugin::HandedFile entry(resolved);
    // The entry stays in scope until the function returns, so the name handed to the phone below
    // is used while it is still open.
    if (!entry.isOpen()) {
        // A link met while opening means the path changed after it was checked, and gets the
        // refusal for that; other failures to open read as a missing file.
        if (CommonPlugin::PathAct::metLink(entry.error())) {
            CommonPlugin::refuseChangedPath(response, storagePath);
        } else {
            writeError(response, 404, "File not found");
        }
        return;
    }
    int32_t freeBlocks = 0, blockSize = 0;
    // The opened entry's own path is passed here, not the resolved text, which could lead
    // elsewhere by now.
    if (!SystemStateAPI::instance()->getMemoryStatusPath(entry.path(), &freeBlocks, &blockSize)) {
        writeError(response, 500, "failed getMemoryStatus");
        return;
    }
    Body body;
    body << '{';
    numberMember(body, "freeBlocks", freeBlocks);
    numberMember(body, "blockSize", blockSize, true);
    body << '}';
    DeviceStateJson::send(response, body);
}

}  // namespace

void handleSystemPlatformRequest(HttpRequest&, HttpResponse& response) {
    // Read anew for each request, with "Android" as the value when the setting is absent.
    const std::string platform = Container::RuntimeConfig::instance()->readString("SYS_PLATFORM", "Android");
    Body body;
    body << '{';
    textMember(body, CommonPlugin::Constants::platform, platform, true);
    body << '}';
    DeviceStateJson::send(response, body);
}

void handleSystemBatteryRequest(HttpRequest&, HttpResponse& response) {
    float level = 0;
    bool charging = false;
    int version = 0;
    // One failed reading fails the whole reply; the body is begun only afterwards, so an error
    // never follows half an object.
    if (!SystemStateAPI::instance()->getBatteryStatus(&level, &charging, &version)) {
        writeError(response, 500, "failed getBatteryStatus");
        return;
    }
    Body body;
    body << '{';
    floatMember(body, "batlevel", level);
    numberMember(body, "androidVersion", version);
    flagMember(body, "charging", charging, true);
    body << '}';
    DeviceStateJson::send(response, body);
}

void handleSystemAccessNetworkRequest(HttpRequest&, HttpResponse& response) {
    float strength = 0;
    int version = 0;
    if (!SystemStateAPI::instance()->getAccessNetworkStrength(&strength, &version)) {
        writeError(response, 500, "failed getAccessNetworkStrength");
        return;
    }
    Body body;
    body << '{';
    numberMember(body, "androidVersion", version);
    floatMember(body, "accessNetworkStrength", strength, true);
    body << '}';
    DeviceStateJson::send(response, body);
}

void handleSystemWifiRequest(HttpRequest&, HttpResponse& response) {
    float strength = 0;
    if (!SystemStateAPI::instance()->getWifiSignalStrength(&strength)) {
        writeError(response, 500, "failed getWifiSignalStrength");
        return;
    }
    Body body;
    body << '{';
    floatMember(body, "wifiSignalStrength", strength, true);
    body << '}';
    DeviceStateJson::send(response, body);
}

// Serves four URL forms: internal storage, external storage, both together, and the storage of a
// path appended to the URL. The first three share one call and one body, and differ only in which
// figures are asked for and written.
void handleSystemMemoryRequest(HttpRequest& request, HttpResponse& response) {
    const std::string path = request.url().path();
    const bool external = path == MEMORY_EXTERNAL;
    const bool internal = path == MEMORY_INTERNAL;
    if (!external && !internal && path != MEMORY) {
        if (Container::StringUtility::startsWith(path, MEMORY_PATH)) {
            // Only the prefix is cut off, so the slash after it stays and makes the rest absolute:
            // "/ws/system/state/memory/path/sdcard/DCIM" gives "/sdcard/DCIM".
            answerMemoryOfPath(path.substr(std::string(MEMORY_PATH).size()), response);
        } else {
            writeError(response, 404, "File not found");
        }
        return;
    }
    // The bare memory URL names neither storage and therefore means both.
    const bool both = !external && !internal;
    int32_t totalI = 0, freeI = 0, sizeI = 0, totalE = 0, freeE = 0, sizeE = 0;
    const bool withInternal = internal || both;
    const bool withExternal = external || both;
    // A null pointer marks a figure as not wanted, and the Android implementation then skips its
    // Java call. For the internal URL that leaves three calls instead of six, and trouble with the
    // external storage cannot fail the reply.
    if (!SystemStateAPI::instance()->getMemoryStatus(withInternal ? &totalI : nullptr, withInternal ? &freeI : nullptr,
                                                     withInternal ? &sizeI : nullptr, withExternal ? &totalE : nullptr,
                                                     withExternal ? &freeE : nullptr, withExternal ? &sizeE : nullptr)) {
        writeError(response, 500, "failed getMemoryStatus");
        return;
    }
    Body body;
    body << '{';
    if (withInternal) {
        numberMember(body, "totalInternalBlocks", totalI);
        numberMember(body, "freeInternalBlocks", freeI);
        // The block size closes the object only when no external members follow; with both
        // storages it must leave a comma for them.
        numberMember(body, "blockSizeInternal", sizeI, !withExternal);
    }
    if (withExternal) {
        numberMember(body, "totalExternalBlocks", totalE);
        numberMember(body, "freeExternalBlocks", freeE);
        numberMember(body, "blockSizeExternal", sizeE, true);
    }
    body << '}';
    DeviceStateJson::send(response, body);
}

void handleSystemDeviceNameRequest(HttpRequest&, HttpResponse& response) {
    std::string name;
    if (!SystemStateAPI::instance()->getDeviceName(&name)) {
        writeError(response, 500, "failed getDeviceName");
        return;
    }
    Body body;
    body << '{';
    textMember(body, "devicename", name, true);
    body << '}';
    DeviceStateJson::send(response, body);
}

// No failure reply: a failed call reads as a phone without telephony.
void handleSystemHasTelephonyRequest(HttpRequest&, HttpResponse& response) {
    const bool telephony = SystemStateAPI::instance()->hasTelephony();
    Body body;
    body << '{';
    flagMember(body, "hasTelephony", telephony, true);
    body << '}';
    DeviceStateJson::send(response, body);
}

// The answer is fixed: it tells that the service has the feature, and no call to the phone is
// made, so it cannot fail.
void handleSystemHasLiveNotificationRequest(HttpRequest&, HttpResponse& response) {
    Body body;
    body << '{';
    flagMember(body, "hasLiveNotification", true, true);
    body << '}';
    DeviceStateJson::send(response, body);
}

void handleSystemMobileNetworksRequest(HttpRequest&, HttpResponse& response) {
    SharedPtr<MobileNetworkList> networks;
    if (!SystemStateAPI::instance()->getMobileNetworks(&networks)) {
        writeError(response, 500, "failed getMobileNetworks");
        return;
    }
    Body body;
    // A successful call that leaves the pointer null is answered as an empty list. The conditional
    // yields a temporary list, which lives until the writer returns.
    DeviceStateJson::writeMobileNetworks(body, networks ? *networks : MobileNetworkList());
    DeviceStateJson::send(response, body);
}

// Gathers all readings into one DeviceState before a byte of the body is written. The first
// reading that fails ends the request with an error naming that call, so a client gets either the
// full state or none of it.
void handleSystemStateRequest(HttpRequest&, HttpResponse& response) {
    SharedPtr<SystemStateAPI> api = SystemStateAPI::instance();
    DeviceStateJson::DeviceState s;
    if (!api->getBatteryStatus(&s.batteryLevel, &s.charging, &s.androidVersion)) {
        writeError(response, 500, "failed getBatteryStatus");
        return;
    }
    // This call fills androidVersion a second time, so the value reported is the one read here and
    // not the one from the battery call.
    if (!api->getAccessNetworkStrength(&s.accessNetworkStrength, &s.androidVersion)) {
        writeError(response, 500, "failed getAccessNetworkStrength");
        return;
    }
    if (!api->getWifiSignalStrength(&s.wifiSignalStrength)) {
        writeError(response, 500, "failed getWifiSignalStrength");
        return;
    }
    if (!api->getMemoryStatus(&s.totalInternalBlocks, &s.freeInternalBlocks, &s.blockSizeInternal, &s.totalExternalBlocks,
                              &s.freeExternalBlocks, &s.blockSizeExternal)) {
        writeError(response, 500, "failed getMemoryStatus");
        return;
    }
    // These two have no failure result: a call that fails is reported as 0, and does not turn the
    // whole state into a 500 as the readings above do.
    s.speaker = api->getSpeaker();
    s.hasTelephony = api->hasTelephony();
    Body body;
    DeviceStateJson::writeState(body, s);
    DeviceStateJson::send(response, body);
}

void handleSystemContentLockRequest(HttpRequest&, HttpResponse& response) {
    SharedPtr<CommonPlugin::StringArrayList> entries;
    if (!SystemStateAPI::instance()->getContentList(&entries)) {
        writeError(response, 500, "failed getContentList");
        return;
    }
    Body body;
    // As with the mobile networks, a null list is written as an empty one.
    DeviceStateJson::writeContentLock(body, entries ? *entries : CommonPlugin::StringArrayList());
    DeviceStateJson::send(response, body);
}
