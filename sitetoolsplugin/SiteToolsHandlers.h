// The handlers of the site tools service under /ws/fcgiphp/, one per route of sitetoolsplugin.cpp.
// Each writes its whole reply itself.
#ifndef SITETOOLSPLUGIN_SITETOOLSHANDLERS_H
#define SITETOOLSPLUGIN_SITETOOLSHANDLERS_H

#include "HttpRequest.h"
#include "HttpResponse.h"

namespace SiteTools {

using Container::HttpRequest;
using Container::HttpResponse;

// The descriptor's request handler: the route table of sitetoolsplugin.cpp, else 404.
void handleSystemRequest(HttpRequest& request, HttpResponse& response);

// Folder listing and file writing (FolderHandlers.cpp).
void ws_get_cwd(HttpRequest& request, HttpResponse& response);
void ws_get_dir(HttpRequest& request, HttpResponse& response);
void ws_write_file(HttpRequest& request, HttpResponse& response);

// Player pages (PlayerHandlers.cpp).
void createBlankPlaceHolder(HttpRequest& request, HttpResponse& response);
void createMediaPlayer(HttpRequest& request, HttpResponse& response);

// Settings and playlist files (SettingsHandlers.cpp).
void settingsManager(HttpRequest& request, HttpResponse& response);
void MusicPlaylistSettings(HttpRequest& request, HttpResponse& response);
void MusicPlaylist(HttpRequest& request, HttpResponse& response);

// Language and interface choice (LanguageHandlers.cpp).
void detectLanguage(HttpRequest& request, HttpResponse& response);
void switchUiPage(HttpRequest& request, HttpResponse& response);

// Discovery launcher and storage refresh (LauncherHandlers.cpp).
void ssd(HttpRequest& request, HttpResponse& response);
void ws_refresh_storage(HttpRequest& request, HttpResponse& response);

// Raw file access (RawFileHandlers.cpp).
void julf(HttpRequest& request, HttpResponse& response);

// File download, file upload, wallpaper setting (DownloadHandlers.cpp, UploadHandler.cpp,
// WallpaperHandlers.cpp).
void ws_send_file(HttpRequest& request, HttpResponse& response);
void ws_upload_file(HttpRequest& request, HttpResponse& response);
void set_as_wallpaper(HttpRequest& request, HttpResponse& response);

}  // namespace SiteTools

#endif
