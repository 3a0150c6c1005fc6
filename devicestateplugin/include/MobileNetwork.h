// One mobile network as the phone reports it, and the list the system state interface fills.
#ifndef DEVICESTATEPLUGIN_MOBILENETWORK_H
#define DEVICESTATEPLUGIN_MOBILENETWORK_H

#include <list>
#include <string>

#include "Container.h"

struct MobileNetwork {
    std::string id;
    std::string name;
    bool ready = false;
};

typedef std::list<MobileNetwork> MobileNetworkList;

#endif
