// Everything the security manager offers to other deliverables.
#ifndef ACCESSGUARD_ACCESSGUARD_H
#define ACCESSGUARD_ACCESSGUARD_H

#include "Connection.h"
#include "IPAddress.h"
#include "InterfaceId.h"
#include "MACAddress.h"
#include "Network.h"
#include "SSID.h"
#include "SecurityManager.h"
#include "SecurityManagerQueue.h"
#include "SecurityXMLFile.h"

#endif
