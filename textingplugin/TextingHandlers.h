// The handlers of the texting web service; the router in textingplugin.cpp names them in its table.
#ifndef TEXTINGPLUGIN_TEXTINGHANDLERS_H
#define TEXTINGPLUGIN_TEXTINGHANDLERS_H

#include "HttpRequest.h"
#include "HttpResponse.h"

void getMessagingCapabilities(Container::HttpRequest& request, Container::HttpResponse& response);
void getMessageFolders(Container::HttpRequest& request, Container::HttpResponse& response);
void listMessages(Container::HttpRequest& request, Container::HttpResponse& response);
void createMessage(Container::HttpRequest& request, Container::HttpResponse& response);
void getMessage(Container::HttpRequest& request, Container::HttpResponse& response);
void deleteMessage(Container::HttpRequest& request, Container::HttpResponse& response);
void updateMessage(Container::HttpRequest& request, Container::HttpResponse& response);

#endif
