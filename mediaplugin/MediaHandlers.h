// The handlers of the media web service, one unit per URL family; the router in mediaplugin.cpp
// names them in its table.
#ifndef MEDIAPLUGIN_MEDIAHANDLERS_H
#define MEDIAPLUGIN_MEDIAHANDLERS_H

#include "HttpRequest.h"
#include "HttpResponse.h"

// Declares the handlers with one common signature, so that a single table can hold them and a
// router can call whichever it picks in the same way. Each takes the request and the response by
// reference and returns nothing, so success and failure alike can reach the caller only through
// the response. They sit in the global namespace and spell out the Container types, which spares
// an including unit any using declaration.
void PluginHandleRunMediaScanner(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleConsumeFile(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleDeleteMedia(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleFilesGetList(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleCreateFolder(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleRenameFile(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleDeleteFile(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleCapabilities(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleMimeTypesGetList(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleItemsGetList(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandlePhotosGetList(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleVideosGetList(Container::HttpRequest& request, Container::HttpResponse& response);
// The singular names differ from the list handlers above by little more than a suffix, and the
// signatures are identical, so swapping two of them in a table would still compile.
void PluginHandlePhotoGet(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleVideoGet(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleSongsGetList(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleAlbumsGetList(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleArtistsGetList(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandlePlaylistsGetList(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleAlbumGet(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleArtistGet(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandlePlaylistGet(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleSongGet(Container::HttpRequest& request, Container::HttpResponse& response);

#endif
