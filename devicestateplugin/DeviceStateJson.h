// The reply writers of the device state service: JSON without white space, strings escaped,
// floating-point values with the stream's default six significant digits, booleans as 1 or 0.
#ifndef DEVICESTATEPLUGIN_DEVICESTATEJSON_H
#define DEVICESTATEPLUGIN_DEVICESTATEJSON_H

#include <stdint.h>

#include <ostream>
#include <sstream>
#include <string>

#include "HttpResponse.h"
#include "MobileNetwork.h"
#include "StringArrayList.h"

namespace DeviceStateJson {

// Everything the combined state reports, in its order.
struct DeviceState {
    float batteryLevel = 0;
    bool charging = false;
    int androidVersion = 0;
    float accessNetworkStrength = 0;
    float wifiSignalStrength = 0;
    int32_t totalInternalBlocks = 0;
    int32_t freeInternalBlocks = 0;
    int32_t blockSizeInternal = 0;
    int32_t totalExternalBlocks = 0;
    int32_t freeExternalBlocks = 0;
    int32_t blockSizeExternal = 0;
    bool speaker = false;
    bool hasTelephony = false;
};

// A body stream that writes numbers the same whatever the process locale is.
class Body : public std::ostringstream {
public:
    Body();
};

// `"key":value` with the float widened to double, followed by a comma unless `last`.
void floatMember(std::ostream& out, const char* key, float value, bool last = false);

void writeState(std::ostream& out, const DeviceState& state);
// {"items":[{"id":..,"name":..,"ready":1},...]}
void writeMobileNetworks(std::ostream& out, const MobileNetworkList& networks);
// {"items":["entry",...]}
void writeContentLock(std::ostream& out, const CommonPlugin::StringArrayList& entries);

// 200, the service's Content-Type and nothing else, then the body.
void send(Container::HttpResponse& response, const Body& body);

}  // namespace DeviceStateJson

#endif
