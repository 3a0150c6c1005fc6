// The web UI's settings file, the music player's settings and the music playlist.
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "ClientFile.h"
#include "JsonMembers.h"
#include "Reply.h"
#include "SiteToolsHandlers.h"
#include "SiteToolsHelpers.h"
#include "SiteToolsReply.h"
#include "SiteToolsWork.h"
#include "StrayBytes.h"
#include "TemporaryFiles.h"
#include "TextInput.h"

namespace SiteTools {

namespace {

const std::string SETTINGS_FILE = "/TuvolanSettings.ini";
const std::string PLAYER_SETTINGS_FILE = "/MusicPlaylistSettings.ini";
const std::string PLAYLIST_FILE = "/TuvolanMusicPlaylist.ini";

// writeFile's result when the storage had no room.
const int NO_SPACE = 3;
// Indexed by the result of writeFile.
const char* const settingsErrorTexts[] = {"", "Cannot open file TuvolanSettings.ini", "Cannot write to file TuvolanSettings.ini"};

const char* const SUCCESS = "{\"status\":\"success\"}";
const char* const WRITE_FAILED = "{\"status\": \"error\", \"description\":\"Can't open/write to file\"}";
// A setting or a song is given back as it was stored: one that is not UTF-8 would make the reply
// undecodable, so it is never stored.
const char* const NOT_UTF8 = CommonPlugin::NOT_UTF8_TEXT;
// The list is the songs inside "[" and "]": a song that is not one JSON value would make the whole
// list unreadable.
const char* const NOT_JSON = "The song is not a JSON value";
const char* const TOO_DEEP = "The song nests deeper than 256 arrays and objects";
// The settings are read back whole as one JSON text: any other text would replace the stored
// settings with none.
const char* const SETTINGS_NOT_JSON = "The settings are not a JSON text";
const char* const SETTINGS_TOO_DEEP = "The settings nest deeper than 256 arrays and objects";

// The player's and the playlist's failure: full storage is the phone's, and says so.
std::string writeFailure(bool noSpace) {
    if (!noSpace) return WRITE_FAILED;
    return "{\"status\": \"error\", \"description\":\"" + CommonPlugin::describeFileError(ENOSPC) + "\"}";
}

// A read-modify-write of the playlist at a time, so that two updates never lose one another.
std::mutex playlistLock;

std::string uiFile(HttpRequest& request, const std::string& name) { return request.documentRoot() + UI_FOLDER + name; }

// A song as the list gives it: a JSON value with the control characters in its strings escaped.
// Songs are stored so and a line is matched so, so that a song the list gave, sent back as it
// came, names its line whichever form the line holds. One song is one line of the file: the line
// breaks left (between a value's tokens, or in a text that is no JSON value) count as blanks.
std::string listedForm(const std::string& text) {
    std::string json;
    if (!CommonPlugin::readJsonValue(text, &json)) json = text;
    for (char& c : json) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return trim(json, TRIM_BOTH);
}

// The text with each byte that is not part of valid UTF-8 as U+FFFD: settings another program
// wrote so are given back readable, the rest of them as they are, and the file stays untouched.
std::string validUtf8(const std::string& bytes) {
    if (CommonPlugin::isValidUtf8(bytes)) return bytes;
    std::string valid;
    for (size_t at = 0; at < bytes.size();) {
        const size_t step = CommonPlugin::utf8SequenceAt(bytes.data(), bytes.size(), at);
        if (step == 0) {
            valid += "\xEF\xBF\xBD";
            ++at;
        } else {
            valid.append(bytes, at, step);
            at += step;
        }
    }
    return valid;
}

}  // namespace

void settingsManager(HttpRequest& request, HttpResponse& response) {
    const std::string path = uiFile(request, SETTINGS_FILE);
    std::ostringstream body;
    std::string json;
    if (request.parameter("json", 0, &json)) {
        if (!CommonPlugin::isValidUtf8(json)) {
            CommonPlugin::writeError(response, 400, NOT_UTF8);
            return;
        }
        bool tooDeep = false;
        if (!CommonPlugin::readJsonValue(json, nullptr, &tooDeep)) {
            CommonPlugin::writeError(response, 400, tooDeep ? SETTINGS_TOO_DEEP : SETTINGS_NOT_JSON);
            return;
        }
        const int result = writeFile(path, json);
        if (result == 0) {
            body << SUCCESS;
        } else {
            body << "{\"status\":\"failure\",\"error\":\"";
            CommonPlugin::outputTextAsJson(body, result == NO_SPACE ? CommonPlugin::describeFileError(ENOSPC)
                                                                    : settingsErrorTexts[result == 1 ? 1 : 2]);
            body << "\"}";
        }
    } else {
        // Settings that are not one JSON text (another program's, or cut short) read as none.
        std::string text, json;
        body << (readFile(path, &text) && CommonPlugin::readJsonValue(validUtf8(text), &json) ? json : "{}");
    }
    sendReply(response, 200, {contentType(JAVASCRIPT_UTF8), cacheControl(REVALIDATE), BODY_LENGTH}, body.str());
}

void MusicPlaylistSettings(HttpRequest& request, HttpResponse& response) {
    const std::string path = uiFile(request, PLAYER_SETTINGS_FILE);
    std::string action = "NO_ACTION";
    request.parameter("action", 0, &action);
    std::ostringstream body;
    if (action == "load") {
        int32_t repeat = 0, shuffle = 0;
        std::ifstream in(path.c_str());
        std::string line;
        while (in && std::getline(in, line)) {
            trim(line, TRIM_BOTH);
            if (line.size() >= 7 && line.compare(0, 7, "repeat=") == 0) {
                repeat = getIntValue(line);
            } else if (line.size() >= 8 && line.compare(0, 8, "shuffle=") == 0) {
                shuffle = getIntValue(line);
            }
        }
        body << "{\"repeat\":\"" << repeat << "\", \"shuffle\":\"" << shuffle << "\"}";
    } else if (action == "save") {
        std::string value;
        const int32_t repeat = request.parameter("repeat", 0, &value) ? decimalValue(value) : 0;
        value.clear();
        const int32_t shuffle = request.parameter("shuffle", 0, &value) ? decimalValue(value) : 0;
        std::ostringstream text;
        text << "repeat=" << repeat << "\nshuffle=" << shuffle << "\n";
        const int result = writeFile(path, text.str());
        body << (result == 0 ? SUCCESS : writeFailure(result == NO_SPACE));
    } else {
        body << "{\"status\": \"error\", \"description\":\"Don't know such action\"}";
    }
    sendReply(response, 200,
              {contentType(JAVASCRIPT), BODY_LENGTH, cacheControl(NO_STORE), EXPIRES, PRAGMA}, body.str());
}

void MusicPlaylist(HttpRequest& request, HttpResponse& response) {
    const std::string path = uiFile(request, PLAYLIST_FILE);
    std::string method = "get";
    request.parameter("method", 0, &method);
    std::ostringstream body;
    if (method == "add" || method == "remove") {
        std::list<std::string> songs;
        std::string song;
        for (unsigned i = 0; request.parameter("song", i, &song); ++i) {
            if (!CommonPlugin::isValidUtf8(song)) {
                CommonPlugin::writeError(response, 400, NOT_UTF8);
                return;
            }
            const std::string entry = trim(song, TRIM_BOTH);
            // A song is removed by any text, so that a line another program wrote can go too.
            bool tooDeep = false;
            if (method == "add" && !entry.empty() && !CommonPlugin::readJsonValue(entry, nullptr, &tooDeep)) {
                CommonPlugin::writeError(response, 400, tooDeep ? TOO_DEEP : NOT_JSON);
                return;
            }
            if (!entry.empty()) songs.push_back(listedForm(entry));
            song.clear();
        }
        bool written = true;
        bool noSpace = false;
        if (!songs.empty()) {
            std::lock_guard<std::mutex> hold(playlistLock);
            const std::string temporary = temporaryPathFor(path);
            const CommonPlugin::TemporaryFiles::Entry recorded = CommonPlugin::TemporaryFiles::record(temporary);
            // The stream keeps no error of its own: the failed call's errno tells a full storage.
            errno = 0;
            written = updatePlaylistFile(songs, path, temporary, method != "remove");
            noSpace = !written && CommonPlugin::isNoSpaceError(errno);
        }
        body << (written ? SUCCESS : writeFailure(noSpace));
    } else {
        body << '[';
        listPlaylistLines(body, path);
        body << ']';
    }
    sendReply(response, 200, {cacheControl(NO_STORE), contentType(HTML), EXPIRES, PRAGMA, BODY_LENGTH}, body.str());
}

void listPlaylistLines(std::ostream& out, const std::string& path) {
    std::ifstream in(path.c_str());
    std::string line, entry;
    bool first = true;
    while (in && std::getline(in, line)) {
        trim(line, TRIM_BOTH);
        // A line another program wrote that is not one JSON value in UTF-8 (a NUL in it, bytes
        // that are not UTF-8) is no song a list could hold: left out, and kept in the file.
        if (line.empty() || !CommonPlugin::readJsonValue(line, &entry)) continue;
        if (!first) out << ",\n";
        first = false;
        // The list goes out as text/html: no entry may carry markup.
        out << jsonValueForHtml(entry);
    }
}

bool updatePlaylistFile(std::list<std::string>& songs, const std::string& path, const std::string& temporaryPath,
                        bool add) {
    std::ifstream playlist(path.c_str());
    if (!playlist.is_open()) {
        // No playlist yet: removing has nothing to do; one that exists and cannot be read is
        // never replaced.
        if (access(path.c_str(), F_OK) == 0) return false;
        if (!add) return true;
    }
    std::ofstream out(temporaryPath.c_str(), std::ios::out | std::ios::trunc);
    if (!out.is_open()) return false;
    std::string line;
    while (playlist.is_open() && std::getline(playlist, line)) {
        trim(line, TRIM_BOTH);
        if (line.empty()) continue;
        const std::string listed = listedForm(line);
        bool known = false;
        for (std::list<std::string>::iterator s = songs.begin(); s != songs.end(); ++s) {
            if (*s == listed) {
                songs.erase(s);
                known = true;
                break;
            }
        }
        if (!known || add) out << line << '\n';
    }
    const bool readWhole = !playlist.is_open() || playlist.eof();
    if (add) {
        for (const std::string& song : songs) out << song << '\n';
    }
    out.close();
    if (!readWhole || out.fail() || rename(temporaryPath.c_str(), path.c_str()) != 0) {
        unlink(temporaryPath.c_str());
        return false;
    }
    return true;
}

}  // namespace SiteTools
