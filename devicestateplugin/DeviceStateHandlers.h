// The handlers of the device state web service, one unit per URL family; the router in
// devicestateplugin.cpp names them in its table.
#ifndef DEVICESTATEPLUGIN_DEVICESTATEHANDLERS_H
#define DEVICESTATEPLUGIN_DEVICESTATEHANDLERS_H

#include "Container.h"
#include "HttpRequest.h"
#include "HttpResponse.h"

// The service's logger, "devicestateplugin".
Container::Logger* deviceStateLogger();

// The dispatcher of the descriptor.
void handleSystemRequest(Container::HttpRequest& request, Container::HttpResponse& response);

// State endpoints (StateHandlers.cpp): any method.
void handleSystemPlatformRequest(Container::HttpRequest& request, Container::HttpResponse& response);
void handleSystemBatteryRequest(Container::HttpRequest& request, Container::HttpResponse& response);
void handleSystemAccessNetworkRequest(Container::HttpRequest& request, Container::HttpResponse& response);
void handleSystemWifiRequest(Container::HttpRequest& request, Container::HttpResponse& response);
void handleSystemMemoryRequest(Container::HttpRequest& request, Container::HttpResponse& response);
void handleSystemDeviceNameRequest(Container::HttpRequest& request, Container::HttpResponse& response);
void handleSystemHasTelephonyRequest(Container::HttpRequest& request, Container::HttpResponse& response);
void handleSystemHasLiveNotificationRequest(Container::HttpRequest& request, Container::HttpResponse& response);
void handleSystemMobileNetworksRequest(Container::HttpRequest& request, Container::HttpResponse& response);
void handleSystemStateRequest(Container::HttpRequest& request, Container::HttpResponse& response);
void handleSystemContentLockRequest(Container::HttpRequest& request, Container::HttpResponse& response);

// Speaker, home screen and folders (PeripheralHandlers.cpp): each tests its method.
void handleSystemPeripheralsRequest(Container::HttpRequest& request, Container::HttpResponse& response);
void handleSystemDimensionsRequest(Container::HttpRequest& request, Container::HttpResponse& response);
void handleSystemWallpaperRequest(Container::HttpRequest& request, Container::HttpResponse& response);
void handleSystemFileSystemRequest(Container::HttpRequest& request, Container::HttpResponse& response);

#endif
