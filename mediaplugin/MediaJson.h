// The media service's JSON replies, byte-exact: one writer per record kind and the list body.
#ifndef MEDIAPLUGIN_MEDIAJSON_H
#define MEDIAPLUGIN_MEDIAJSON_H

#include <stdint.h>

#include <ostream>
#include <sstream>
#include <string>

#include "FileResource.h"
#include "JsonMembers.h"
#include "MediaRecords.h"

namespace MediaJson {

void outputSongAsJson(std::ostream& out, const Container::Song& song);
void outputAlbumAsJson(std::ostream& out, const Container::Album& album);
void outputArtistAsJson(std::ostream& out, const Container::Artist& artist);
void outputPlaylistAsJson(std::ostream& out, const Container::Playlist& playlist);
void outputPhotoAsJson(std::ostream& out, const Container::Photo& photo);
void outputVideoAsJson(std::ostream& out, const Container::Video& video);
void outputItemAsJson(std::ostream& out, const Container::Item& item);
void outputFileAsJson(std::ostream& out, const CommonPlugin::FileResource& file);
// "totalItems" is written only when total is not negative.
void outputFileListAsJson(std::ostream& out, const CommonPlugin::FileResourceList& list, int32_t total);

// {"items":[...],"size":N} of a record list.
template <class L, class W>
std::string listBody(const L& list, W writer) {
    std::ostringstream out;
    CommonPlugin::writeList(out, list.items, static_cast<uint32_t>(list.estimatedResultSize),
                            [&writer](std::ostream& o, const auto& record) { writer(o, *record); });
    return out.str();
}

}  // namespace MediaJson

#endif
