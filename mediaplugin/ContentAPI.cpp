// Text forms of the media query words: sort orders, file operations, groupings and filters.
#include "ContentAPI.h"

#include "Container.h"
#include "EnumText.h"

namespace Container {

namespace {

Logger* const logger = Logger::logger("ContentAPI");

using CommonPlugin::EnumText;

// Each number is cast straight to ContentAPI::SORTS, so it has to equal the enumerator's value. It
// is not the row's position: 31 is left out, so the row at index 30 carries 32. Near twins such as
// "filename-ascending" (17) and "file-name-ascending" (34) are separate words with separate
// values, and the last three words carry no direction.
const EnumText sortWords[] = {
    {1, "artist-name-ascending"},     {2, "artist-name-descending"},  {3, "album-title-ascending"},
    {4, "album-title-descending"},    {5, "album-release-ascending"}, {6, "album-release-descending"},
    {7, "song-title-ascending"},      {8, "song-title-descending"},   {9, "song-artist-ascending"},
    {10, "song-artist-descending"},   {11, "song-album-ascending"},   {12, "song-album-descending"},
    {13, "playlist-name-ascending"},  {14, "playlist-name-descending"}, {15, "size-ascending"},
    {16, "size-descending"},          {17, "filename-ascending"},     {18, "filename-descending"},
    {19, "title-ascending"},          {20, "title-descending"},       {21, "date-taken-ascending"},
    {22, "date-taken-descending"},    {23, "date-created-ascending"}, {24, "date-created-descending"},
    {25, "date-modified-ascending"},  {26, "date-modified-descending"}, {27, "duration-ascending"},
    {28, "duration-descending"},      {29, "song-release-ascending"}, {30, "song-release-descending"},
    {32, "file-size-ascending"},      {33, "file-size-descending"},   {34, "file-name-ascending"},
    {35, "file-name-descending"},     {36, "file-date-ascending"},    {37, "file-date-descending"},
    {38, "file-mimetype-ascending"},  {39, "file-mimetype-descending"}, {40, "lastModifiedTimeStamp"},
    {41, "alphaFolderThenFile"},      {42, "mimetypeFolderThenFile"},
};

// The handlers compare the value read from here with the one operation they serve, so a number
// that strays from its enumerator makes them refuse a valid request.
const EnumText operationWords[] = {{0, "create-folder"}, {1, "delete-file"}, {2, "rename-file"}};

const EnumText groupWords[] = {{0, "date-taken"}};

const EnumText filterWords[] = {{0, "any"},         {1, "video"},       {2, "picture"},    {3, "folder"},
                            {4, "file-folder"}, {5, "pic-folders"}, {6, "vid-folders"}};

}  // namespace

// The word is looked up in the table and its number cast: "song-title-descending" gives 8. The
// value is assigned only when the reader reports success, so after an unknown word the caller's
// variable keeps what it held before, and v, which starts unset, is not used.
std::istream& operator>>(std::istream& in, ContentAPI::SORTS& value) {
    int v;
    if (CommonPlugin::readEnumText(in, sortWords, 26, logger,
                 "sort type type may be name-ascending, name-descending, title-ascending, title-descending, "
                 "release-ascending, release-descending",
                 &v))
        value = static_cast<ContentAPI::SORTS>(v);
    return in;
}

// The operation handlers learn of a bad word from the stream's fail state, not from the value,
// which still holds their preset.
std::istream& operator>>(std::istream& in, ContentAPI::OPERATION& value) {
    int v;
    if (CommonPlugin::readEnumText(in, operationWords, 15, logger, "operation type may be create-folder, delete-folder or rename-file", &v))
        value = static_cast<ContentAPI::OPERATION>(v);
    return in;
}

std::istream& operator>>(std::istream& in, ContentAPI::GROUPBY& value) {
    int v;
    if (CommonPlugin::readEnumText(in, groupWords, 12, logger, "filter type type may be date-taken", &v)) value = static_cast<ContentAPI::GROUPBY>(v);
    return in;
}

// The folder listing reads its filter here and falls back to FILTER_ANY when the stream has
// failed, so an unknown filter word does not end the request.
std::istream& operator>>(std::istream& in, ContentAPI::Filter& value) {
    int v;
    if (CommonPlugin::readEnumText(in, filterWords, 26, logger, "filter type type may be video,picture", &v)) value = static_cast<ContentAPI::Filter>(v);
    return in;
}

// Goes through the same table as the reader, from number to word: 32 gives "file-size-ascending".
// One new row therefore serves both directions, as long as its number and its word are both
// unique.
std::ostream& operator<<(std::ostream& out, ContentAPI::SORTS value) {
    return out << CommonPlugin::enumText(sortWords, static_cast<int>(value), "sort");
}

std::ostream& operator<<(std::ostream& out, ContentAPI::OPERATION value) {
    return out << CommonPlugin::enumText(operationWords, static_cast<int>(value), "operation");
}

std::ostream& operator<<(std::ostream& out, ContentAPI::GROUPBY value) {
    return out << CommonPlugin::enumText(groupWords, static_cast<int>(value), "group");
}

std::ostream& operator<<(std::ostream& out, ContentAPI::Filter value) {
    return out << CommonPlugin::enumText(filterWords, static_cast<int>(value), "filter");
}

}  // namespace Container
