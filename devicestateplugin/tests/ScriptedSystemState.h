// A SystemStateAPI that answers what a test scripts and writes down every call, standing in for
// the Java-backed one so the handlers can be driven without a JVM. SystemStateAPI::instance() of
// the unit tests hands it out.
#ifndef DEVICESTATEPLUGIN_TESTS_SCRIPTEDSYSTEMSTATE_H
#define DEVICESTATEPLUGIN_TESTS_SCRIPTEDSYSTEMSTATE_H

#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SystemStateAPI.h"

class ScriptedSystemState : public SystemStateAPI {
public:
    // ---- script
    float level = 0.5f;
    bool charging = true;
    int androidVersion = 8;
    int androidVersionAgain = 8;  // what getAccessNetworkStrength fills in
    float access = 0.75f;
    float wifi = 0.25f;
    int32_t memory[6] = {100, 40, 4096, 800, 600, 32768};  // total, free, size: internal then external
    int32_t pathFree = 1200, pathBlockSize = 4096;
    bool speaker = true;
    bool telephony = true;
    int height = 800, width = 480;
    std::string deviceName = "Phone";
    CommonPlugin::StringArrayList contentLock;
    MobileNetworkList networks;
    // Operations that answer false.
    std::set<std::string> failing;

    // ---- what was asked, one line a call
    std::vector<std::string> calls;
    // The paths handed as they came, where a call line names the file they open.
    std::vector<std::string> handedPaths;
    // Called with each such path during its call, while the phone could read it.
    std::function<void(const std::string& path)> onHanded;

    bool getBatteryStatus(float* l, bool* c, int* v) override {
        if (!answer("getBatteryStatus")) return false;
        if (l) *l = level;
        if (c) *c = charging;
        if (v) *v = androidVersion;
        return true;
    }
    bool getAccessNetworkStrength(float* s, int* v) override {
        if (!answer("getAccessNetworkStrength")) return false;
        if (s) *s = access;
        if (v) *v = androidVersionAgain;
        return true;
    }
    bool getWifiSignalStrength(float* s) override {
        if (!answer("getWifiSignalStrength")) return false;
        if (s) *s = wifi;
        return true;
    }
    bool getMemoryStatus(int32_t* ti, int32_t* fi, int32_t* bi, int32_t* te, int32_t* fe, int32_t* be) override {
        int32_t* outs[6] = {ti, fi, bi, te, fe, be};
        std::string line = "getMemoryStatus";
        for (int32_t* o : outs) line += o ? " p" : " 0";
        if (!answer(line, "getMemoryStatus")) return false;
        for (int i = 0; i < 6; ++i)
            if (outs[i]) *outs[i] = memory[i];
        return true;
    }
    bool getMemoryStatusPath(const std::string& path, int32_t* f, int32_t* b) override {
        if (!answer("getMemoryStatusPath " + handed(path), "getMemoryStatusPath")) return false;
        if (f) *f = pathFree;
        if (b) *b = pathBlockSize;
        return true;
    }
    bool getSpeaker() override { return answer("getSpeaker") && speaker; }
    bool setSpeaker(bool on) override {
        if (!answer(std::string("setSpeaker ") + (on ? "1" : "0"), "setSpeaker")) return false;
        speaker = on;
        return true;
    }
    bool setWallpaper(const std::string& path) override { return answer("setWallpaper " + handed(path), "setWallpaper"); }
    bool getScreenHeight(int* h) override {
        if (!answer("getScreenHeight")) return false;
        if (h) *h = height;
        return true;
    }
    bool getScreenWidth(int* w) override {
        if (!answer("getScreenWidth")) return false;
        if (w) *w = width;
        return true;
    }
    bool getDeviceName(std::string* name) override {
        if (!answer("getDeviceName")) return false;
        if (name) *name = deviceName;
        return true;
    }
    bool getContentList(Container::SharedPtr<CommonPlugin::StringArrayList>* list) override {
        if (!answer("getContentList")) return false;
        if (list) *list = Container::SharedPtr<CommonPlugin::StringArrayList>(new CommonPlugin::StringArrayList(contentLock));
        return true;
    }
    bool hasTelephony() override { return answer("hasTelephony") && telephony; }
    bool getMobileNetworks(Container::SharedPtr<MobileNetworkList>* list) override {
        if (!answer("getMobileNetworks")) return false;
        if (list) *list = Container::SharedPtr<MobileNetworkList>(new MobileNetworkList(networks));
        return true;
    }

    // A path the phone opens by name: what it opens, as the kernel names it at the call, and
    // written down as it came.
    std::string handed(const std::string& path) {
        handedPaths.push_back(path);
        if (onHanded) onHanded(path);
        char target[4096];
        const ssize_t n = path.compare(0, 14, "/proc/self/fd/") == 0 ? ::readlink(path.c_str(), target, sizeof(target)) : -1;
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : path;
    }

private:
    bool answer(const std::string& line, const std::string& name = std::string()) {
        calls.push_back(line);
        return failing.count(name.empty() ? line : name) == 0;
    }
};

ScriptedSystemState& scripted();
void resetScripted();

#endif
