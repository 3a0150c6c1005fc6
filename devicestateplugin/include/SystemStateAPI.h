// The device state service's access to the phone: battery, signal strengths, storage, speaker,
// screen, wallpaper, device name, content lock list, telephony and mobile networks. The handlers
// reach it only through instance(). Every bool result is true on success; a null out-pointer
// means that value is not fetched.
#ifndef DEVICESTATEPLUGIN_SYSTEMSTATEAPI_H
#define DEVICESTATEPLUGIN_SYSTEMSTATEAPI_H

#include <stdint.h>

#include <string>

#include "Container.h"
#include "MobileNetwork.h"
#include "StringArrayList.h"

class SystemStateAPI {
public:
    // Block counts and sizes are the phone's 32-bit figures.
    virtual bool getBatteryStatus(float* level, bool* charging, int* androidVersion) = 0;
    virtual bool getAccessNetworkStrength(float* strength, int* androidVersion) = 0;
    virtual bool getWifiSignalStrength(float* strength) = 0;
    virtual bool getMemoryStatus(int32_t* totalInternal, int32_t* freeInternal, int32_t* blockSizeInternal,
                                 int32_t* totalExternal, int32_t* freeExternal, int32_t* blockSizeExternal) = 0;
    virtual bool getMemoryStatusPath(const std::string& path, int32_t* freeBlocks, int32_t* blockSize) = 0;
    // Speaker on; a failed call reads as off.
    virtual bool getSpeaker() = 0;
    virtual bool setSpeaker(bool on) = 0;
    virtual bool setWallpaper(const std::string& path) = 0;
    virtual bool getScreenHeight(int* height) = 0;
    virtual bool getScreenWidth(int* width) = 0;
    virtual bool getDeviceName(std::string* name) = 0;
    virtual bool getContentList(Container::SharedPtr<CommonPlugin::StringArrayList>* list) = 0;
    // The phone has telephony; a failed call reads as none.
    virtual bool hasTelephony() = 0;
    virtual bool getMobileNetworks(Container::SharedPtr<MobileNetworkList>* list) = 0;

    virtual ~SystemStateAPI() {}

    // The process-wide interface, made on first use.
    static Container::SharedPtr<SystemStateAPI> instance();
};

#endif
