// Deliverable: svcbase. MIME type constants, extension tables, lookups and the override file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MimeType.h"
#include "vorla/testing/Testing.h"

using CommonPlugin::MimeType;

namespace {

// Extension to type text, both as plain strings, so tables from this process and from a child
// process compare with ==. A map holds a key once and so hides a repeated extension; that is why
// the number of entries is tracked beside it.
typedef std::map<std::string, std::string> Table;

// The visit count goes up on every step of the iterator, while a repeated key overwrites its slot
// in the map. With "mid" listed twice the count would be one above the map's size, which comparing
// the maps alone would not show.
Table collect(MimeType::const_iterator begin, MimeType::const_iterator end, size_t* visits = nullptr) {
    Table t;
    size_t n = 0;
    for (MimeType::const_iterator it = begin; it != end; ++it, ++n) t[it->first] = it->second->text();
    if (visits) *visits = n;
    return t;
}

// Has 58 entries, the number AllExtensionsTable expects from the iterators. A new extension needs
// both changed, and the override tests compare against this table too.
const Table& expectedAll() {
    static const Table t = {
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
        {"bmp", "image/x-ms-bmp"}, {"wbmp", "image/vnd.wap.wbmp"}, {"ogg", "audio/ogg"}, {"mp3", "audio/mpeg"},
        {"mp2", "audio/mpeg"}, {"m4a", "audio/mp4"}, {"wma", "audio/x-ms-wma"}, {"mid", "audio/midi"},
        {"midi", "audio/midi"}, {"aac", "audio/aac"}, {"3gp", "video/3gpp"}, {"3gpp", "video/3gpp"},
        {"3gpp2", "video/3gpp2"}, {"3g2", "video/3gpp2"}, {"flv", "video/x-flv"}, {"wmv", "video/x-ms-wmv"},
        {"avi", "video/x-msvideo"}, {"mpg", "video/mpeg"}, {"mpeg", "video/mpeg"}, {"mpe", "video/mpeg"},
        {"m2v", "video/mpeg"}, {"mp4", "video/mp4"}, {"m4v", "video/mp4"}, {"vob", "video/mpeg"},
        {"ogv", "video/ogg"}, {"mov", "video/quicktime"}, {"qt", "video/quicktime"}, {"mkv", "video/x-matroska"},
        {"asf", "video/x-ms-asf"}, {"js", "application/x-javascript"}, {"txt", "text/plain"}, {"html", "text/html"},
        {"htm", "text/html"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"xml", "text/xml"},
        {"pdf", "application/pdf"}, {"flac", "audio/flac"}, {"ac3", "audio/ac3"}, {"k3g", "video/k3g"},
        {"skm", "video/x-koan"}, {"3ga", "audio/3ga"}, {"wav", "audio/x-wav"}, {"awb", "audio/AMR-WB"},
        {"oga", "audio/ogg"}, {"mpga", "audio/mpg"}, {"imy", "audio/x-imelody"}, {"qcp", "audio/vnd.qcelp"},
        {"mmf", "application/x-smaf"}, {"svi", "video/mp4"}, {"divx", "video/divx"},
        {"rm", "application/vnd.rn-realmedia"}, {"rmbv", "application/vnd.rn-realmedia-vbr"},
        {"swf", "application/x-shockwave-flash"},
    };
    return t;
}

// The largest of the three supported lists, with 23 entries. The other two are derived from it
// with without(), so an entry added here is expected in all three unless it is erased there.
const Table& expectedSupported8() {
    static const Table t = {
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
        {"bmp", "image/x-ms-bmp"}, {"wbmp", "image/vnd.wap.wbmp"}, {"3gp", "video/3gpp"}, {"3gpp", "video/3gpp"},
        {"3gpp2", "video/3gpp2"}, {"3g2", "video/3gpp2"}, {"flv", "video/x-flv"}, {"mp4", "video/mp4"},
        {"m4v", "video/mp4"}, {"avi", "video/x-msvideo"}, {"wmv", "video/x-ms-wmv"}, {"mkv", "video/x-matroska"},
        {"mp3", "audio/mpeg"}, {"aac", "audio/aac"}, {"wma", "audio/x-ms-wma"}, {"m4a", "audio/mp4"},
        {"ogg", "audio/ogg"}, {"wav", "audio/x-wav"}, {"flac", "audio/flac"},
    };
    return t;
}

// Takes the table by value: the callers pass the shared static one, which must keep its entries
// for later tests. Erasing a key that is not there does nothing, so a misspelt key shows up only
// as a failed comparison.
Table without(Table t, std::initializer_list<const char*> keys) {
    for (const char* k : keys) t.erase(k);
    return t;
}

// ---------------------------------------------------------------- the tables built in

TEST(SvcbaseMimeType, AllExtensionsTable) {
    size_t visits = 0;
    Table all = collect(MimeType::allBegin(), MimeType::allEnd(), &visits);
    // Together with the comparison below this rules out repeats: 58 steps that yield 58 different
    // keys leave no room for a second entry of an extension.
    EXPECT_EQ(58u, visits) << "every entry once";
    EXPECT_EQ(expectedAll(), all);
    // "mid" was entered for MIDI first; the later MID entry is not taken.
    for (MimeType::const_iterator it = MimeType::allBegin(); it != MimeType::allEnd(); ++it) {
        // MIDI and MID have the same text, so the table comparison above cannot tell which one was
        // entered; the address can. If "mid" were missing, this check would be skipped, but that
        // comparison would already have failed.
        if (it->first == "mid") {
            EXPECT_EQ(&MimeType::MIDI, it->second);
        }
        // Same text as OGG_AUDIO, which "ogg" could share; the entry has to point to the constant
        // of its own.
        if (it->first == "oga") {
            EXPECT_EQ(&MimeType::OGA, it->second);
        }
        if (it->first == "svi") {
            EXPECT_EQ(&MimeType::SVI, it->second);
        }
    }
}

TEST(SvcbaseMimeType, SupportedTablesWithoutOverrideFile) {
    size_t n7 = 0, n8 = 0, nf = 0;
    Table s7 = collect(MimeType::supported7Begin(), MimeType::supported7End(), &n7);
    Table s8 = collect(MimeType::supported8Begin(), MimeType::supported8End(), &n8);
    Table sf = collect(MimeType::supported8FenwicBegin(), MimeType::supported8FenwicEnd(), &nf);
    // The counts follow from the lists: 23 entries for supported8, one less without wav makes 22,
    // two less without flv and wmv makes 21.
    EXPECT_EQ(22u, n7);
    EXPECT_EQ(23u, n8);
    EXPECT_EQ(21u, nf);
    EXPECT_EQ(expectedSupported8(), s8);
    EXPECT_EQ(without(expectedSupported8(), {"wav"}), s7);
    EXPECT_EQ(without(expectedSupported8(), {"flv", "wmv"}), sf);
}

TEST(SvcbaseMimeType, ConstantsThatShareATextStayDistinct) {
    // Equality holds between two separate objects, so code that needs to know which constant it
    // got has to compare addresses, as the table test does.
    EXPECT_EQ(MimeType::OGG_AUDIO, MimeType::OGA);
    EXPECT_NE(&MimeType::OGG_AUDIO, &MimeType::OGA);
    EXPECT_EQ(MimeType::MIDI, MimeType::MID);
    EXPECT_EQ(MimeType::MPEG4VIDEO, MimeType::SVI);
    EXPECT_EQ("application/octet-stream", MimeType::OCTET_STREAM.text());
    EXPECT_EQ("audio/AMR-WB", MimeType::AWB.text());
}

// ---------------------------------------------------------------- lookups

TEST(SvcbaseMimeType, TypeFromFileName) {
    // The extension is what follows the last dot of the last path component, and its letter case
    // does not matter. "archive.tar.gz" is looked up as "gz", which the table lacks, so it gets
    // the fallback type, as does a name with no extension. The last row has a non-ASCII letter in
    // UTF-8, whose bytes must pass through the case folding without harm.
    struct Row {
        const char* name;
        const char* type;
    } rows[] = {
        {"song.mp3", "audio/mpeg"},
        {"/sdcard/Music/SONG.MP3", "audio/mpeg"},
        {"photo.JpEg", "image/jpeg"},
        {"clip.vob", "video/mpeg"},
        {"tune.mid", "audio/midi"},
        {"page.htm", "text/html"},
        {"archive.tar.gz", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {"/sdcard/folder.d/file", "application/octet-stream"},  // the dot of a folder does not count
        {"", "application/octet-stream"},
        {"weird.\xC3\x89XE", "application/octet-stream"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.type, MimeType::parseMimeTypeFromFileName(r.name).text()) << r.name;
}

TEST(SvcbaseMimeType, MajorMinorAndKinds) {
    // The text is split at the first slash: "a/b/c" gives "a" and "b/c". Without a slash both
    // halves are empty, so "image" is not an image. "videos/mp4" shows that the whole major type
    // is compared and not just its beginning.
    struct Row {
        const char* text;
        const char* major;
        const char* minor;
        bool video, audio, image;
    } rows[] = {
        {"video/mp4", "video", "mp4", true, false, false},
        {"audio/x-wav", "audio", "x-wav", false, true, false},
        {"image/png", "image", "png", false, false, true},
        {"Video/mp4", "Video", "mp4", false, false, false},  // case matters
        {"videos/mp4", "videos", "mp4", false, false, false},
        {"a/b/c", "a", "b/c", false, false, false},
        {"image", "", "", false, false, false},
        {"", "", "", false, false, false},
        {"/x", "", "x", false, false, false},
    };
    for (const Row& r : rows) {
        MimeType t(r.text);
        EXPECT_EQ(r.major, t.majorType()) << r.text;
        EXPECT_EQ(r.minor, t.minorType()) << r.text;
        EXPECT_EQ(r.video, t.isVideo()) << r.text;
        EXPECT_EQ(r.audio, t.isAudio()) << r.text;
        EXPECT_EQ(r.image, t.isImage()) << r.text;
    }
}

TEST(SvcbaseMimeType, ReadFromStream) {
    struct Row {
        std::string input;
        bool ok;
        std::string text;  // after the read; "unchanged" keeps the previous value
    } rows[] = {
        {"image/png", true, "image/png"},
        {"  text/html  more", true, "text/html"},
        {"", false, "unchanged"},
        {"   \t\n", false, "unchanged"},
    };
    // Has to exist before the first read, since the failing rows log while the loop runs and the
    // count is checked after it.
    vorla::testing::LogCapture logs;
    for (const Row& r : rows) {
        // A value that no row's input contains, so a failed read that cleared or overwrote the
        // object would be noticed.
        MimeType t("unchanged");
        std::istringstream in(r.input);
        in >> t;
        // Looks at fail() and not at good(), because reaching the end of the text is no failure in
        // itself.
        EXPECT_EQ(r.ok, !in.fail()) << "[" << r.input << "]";
        EXPECT_EQ(r.text, t.text()) << "[" << r.input << "]";
        if (r.ok) {
            // Extracting a std::string up to the end of the input sets eofbit, which makes good()
            // false. For "image/png" the operator must therefore leave the stream without that
            // bit, so that callers who test good() accept a last word.
            EXPECT_TRUE(in.good()) << "a word at the end of the text still counts";
        }
    }
    // One message for each of the two rows without a word; the successful reads add none.
    EXPECT_EQ(2, logs.count("Unable to parse mimetype mimeType is empty"));

    std::ostringstream out;
    out << MimeType::PDF;
    EXPECT_EQ("application/pdf", out.str());
}

TEST(SvcbaseMimeType, RevisionIsTheBuildTimeAndDate) {
    // "15:44:53Mar 23 2012": 9 a digit, _ a digit or a space (single-digit days), A and a letters.
    const std::string& revision = MimeType::allRevision();
    // The 8 characters of __TIME__ followed directly by the 11 of __DATE__, 19 in all. __DATE__
    // pads a single-digit day with a space, hence the one position that allows either.
    const std::string shape = "99:99:99Aaa _9 9999";
    // Must stop the test on a mismatch, since the loop indexes the revision by positions of the
    // shape.
    ASSERT_EQ(shape.size(), revision.size()) << revision;
    for (size_t i = 0; i < shape.size(); ++i) {
        char c = revision[i];
        bool digit = c >= '0' && c <= '9';
        bool fits = shape[i] == '9'   ? digit
                    : shape[i] == '_' ? (digit || c == ' ')
                    : shape[i] == 'A' ? (c >= 'A' && c <= 'Z')
                    : shape[i] == 'a' ? (c >= 'a' && c <= 'z')
                                      : c == shape[i];
        EXPECT_TRUE(fits) << revision << " at " << i;
    }
    // Same address on a second call: the string is kept and not built anew, so a reference to it
    // stays usable.
    EXPECT_EQ(&revision, &MimeType::allRevision());
}

// ---------------------------------------------------------------- the override file
// The tables are built once per process, at load: each case runs the table dump in a fresh
// process with its own configuration.

struct Dump {
    // What one child process printed, by table name. The counts are the child's own "count N"
    // figures and not the sizes of these maps, so a repeated entry in the child still shows.
    std::map<std::string, Table> tables;
    std::map<std::string, size_t> counts;
    std::string output;
};

// Writes a configuration that names the override file, runs the dumper with it and reads its
// output back. The override path need not exist; that is one of the cases.
Dump runDump(const vorla::testing::TempDir& dir, const std::string& overridePath) {
    std::string config = dir.writeFile("runtime.conf", "MIME_OVERRIDE_FILE=" + overridePath + "\nLOG_LEVEL=debug\n");
    const char* dumper = getenv("SVCBASE_MIME_DUMP");
    // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded here
    // and an empty Dump returned below.
    EXPECT_NE(nullptr, dumper);
    Dump d;
    if (dumper == nullptr) return d;
    vorla::testing::ProcessResult r = vorla::testing::runProcess({dumper}, {"VORLA_RUNTIME_CONFIG=" + config}, 20);
    EXPECT_EQ(0, r.exitCode) << r.output;
    d.output = r.output;
    // "TABLE count N" and "TABLE [extension] type" lines; log lines in between are skipped.
    std::istringstream lines(r.output);
    std::string line;
    const std::set<std::string> names = {"all", "supported7", "supported8", "supported8Fenwic"};
    while (std::getline(lines, line)) {
        size_t space = line.find(' ');
        // The first word must be exactly a table name. This drops the log lines that share the
        // output.
        if (space == std::string::npos || names.count(line.substr(0, space)) == 0) continue;
        std::string table = line.substr(0, space), rest = line.substr(space + 1);
        if (rest.compare(0, 6, "count ") == 0) {
            d.counts[table] = static_cast<size_t>(std::stoul(rest.substr(6)));
        } else if (!rest.empty() && rest[0] == '[') {
            // For "[mp3] audio/mpeg" the closing bracket is at 4: the extension is the 3
            // characters from 1, the type starts at 6. For "[] type" it is at 1, which gives an
            // empty extension and still records the entry.
            size_t close = rest.find("] ");
            if (close != std::string::npos) d.tables[table][rest.substr(1, close - 1)] = rest.substr(close + 2);
        }
    }
    return d;
}

// Wraps Content elements in the SDP, Contents and BackupRestore levels under which the override is
// looked up. Leaving out one of these levels gives the built-in lists, as the fallback cases show.
std::string contentsXml(const std::string& contents) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SDP><Contents><BackupRestore>\n" + contents +
           "</BackupRestore></Contents></SDP>\n";
}

// Reads with at(), so a table absent from the output throws and fails the test instead of passing
// as an empty one. The first check prints the child's whole output, which the later ones leave
// out.
void expectBuiltIn(const Dump& d, const std::string& why) {
    EXPECT_EQ(22u, d.counts.at("supported7")) << why << "\n" << d.output;
    EXPECT_EQ(23u, d.counts.at("supported8")) << why;
    EXPECT_EQ(21u, d.counts.at("supported8Fenwic")) << why;
    EXPECT_EQ(expectedSupported8(), d.tables.at("supported8")) << why;
    EXPECT_EQ(expectedAll(), d.tables.at("all")) << why;
    // Each of the three lists falls back on its own and logs its own message, so all three are
    // looked for.
    EXPECT_NE(std::string::npos,
              d.output.find("MimeType::getSupportedType() failed !! Using SupportedExtentionRegistry7()"))
        << why;
    EXPECT_NE(std::string::npos,
              d.output.find("MimeType::getSupportedType() failed !! Using SupportedExtentionRegistry8()"));
    EXPECT_NE(std::string::npos,
              d.output.find("MimeType::getSupportedType() failed !! Using SupportedExtentionRegistry8Fenwic()"));
}

TEST(SvcbaseMimeOverride, ExtensionsOfTheFileReplaceEveryBuiltInList) {
    vorla::testing::TempDir dir;
    std::string xml = dir.writeFile(
        "Contents.xml", contentsXml("<Content name=\"music\"><FileExtension value=\"MP3;ogg;zzz;\"/></Content>\n"));
    Dump d = runDump(dir, xml);
    // "MP3" is entered in lower case. "zzz" is unknown to the all-extensions table and is still
    // listed, with the fallback type. The final semicolon ends the last piece and does not begin
    // an empty fourth one.
    const Table want = {{"mp3", "audio/mpeg"}, {"ogg", "audio/ogg"}, {"zzz", "application/octet-stream"}};
    for (const char* table : {"supported7", "supported8", "supported8Fenwic"}) {
        // Uses [] where expectBuiltIn uses at(): a missing table reads as 0 entries and fails here
        // with the output printed.
        EXPECT_EQ(3u, d.counts[table]) << table << "\n" << d.output;
        EXPECT_EQ(want, d.tables[table]) << table;
    }
    EXPECT_EQ(expectedAll(), d.tables["all"]) << "the all-extensions table never changes";
    // The log shows the value as written in the file, before it is split and lowercased.
    EXPECT_NE(std::string::npos, d.output.find("Extension [music]string : MP3;ogg;zzz;")) << d.output;
}

TEST(SvcbaseMimeOverride, KindsAreJoinedAndOtherElementsIgnored) {
    vorla::testing::TempDir dir;
    std::string xml = dir.writeFile(
        "Contents.xml",
        contentsXml("<Content name=\"Music\"><FileExtension value=\"mp3;aac\"/></Content>\n"   // no final ';'
                    "<Content name=\"VIDEO\"><FileExtension value=\"mp4;;\"/></Content>\n"     // empty piece
                    "<Content name=\"ringtones\"><FileExtension value=\"mid;\"/></Content>\n"  // not a kind
                    "<Content><FileExtension value=\"wav;\"/></Content>\n"                     // no name
                    "<Content name=\"photo\"/>\n"                                                 // no extension
                    "<Content name=\"photo\"><FileExtension/></Content>\n"                       // no value
                    "<Other name=\"music\"><FileExtension value=\"flac;\"/></Other>\n"
                    "<Content name=\"photo\"><FileExtension value=\"jpg;MP3;\"/></Content>\n"));
    Dump d = runDump(dir, xml);
    // A piece counts once a semicolon ends it, so "mp3;aac" gives mp3 and loses aac, while "mp4;;"
    // gives mp4 and an empty extension. The names Music and VIDEO match in any case. The last
    // photo element adds jpg, and its MP3 repeats mp3, which leaves four entries. The photo
    // elements without a value do not keep the later one from being read.
    const Table want = {{"mp3", "audio/mpeg"},
                        {"mp4", "video/mp4"},
                        {"", "application/octet-stream"},
                        {"jpg", "image/jpeg"}};
    EXPECT_EQ(want, d.tables["supported8"]) << d.output;
    EXPECT_EQ(want, d.tables["supported7"]);
    EXPECT_EQ(4u, d.counts["supported8Fenwic"]) << "a repeated extension keeps its first entry";
}

TEST(SvcbaseMimeOverride, UnusableFilesFallBackToTheBuiltInLists) {
    // The fallback covers more than unreadable files: a well-formed file that yields no extension
    // ends the same way. With no semicolons the values are read and logged, but "mp3" is never
    // ended and so adds nothing.
    struct Row {
        const char* why;
        const char* contents;  // null: no file at all
        const char* logLine;   // must be logged
        bool parseError;       // "Could not open/parse" expected
    } rows[] = {
        {"no file", nullptr, "doesn't exists", false},
        {"no semicolons",
         "<?xml version=\"1.0\"?><SDP><Contents><BackupRestore>"
         "<Content name=\"music\"><FileExtension value=\"mp3\"/></Content>"
         "<Content name=\"video\"><FileExtension value=\"mp4\"/></Content>"
         "</BackupRestore></Contents></SDP>",
         "Extension [video]string : mp4", false},
        {"no BackupRestore", "<?xml version=\"1.0\"?><SDP><Contents><Other/></Contents></SDP>",
         "MimeType::getSupportedType [+]", false},
        {"other root", "<?xml version=\"1.0\"?><Contents><BackupRestore/></Contents>", "MimeType::getSupportedType [+]",
         false},
        {"malformed", "<SDP><Contents><BackupRestore><Content name=\"music\">", "Could not open/parse file [", true},
        {"not XML at all", "\xFF\xFE garbage \x01\x02", "Could not open/parse file [", true},
        {"empty file", "", "Could not open/parse file [", true},
    };
    for (const Row& r : rows) {
        vorla::testing::TempDir dir;
        // Just forms the path. In the "no file" row nothing is created there, and the
        // configuration names a file that does not exist.
        std::string xml = dir.file("Contents.xml");
        if (r.contents) dir.writeFile("Contents.xml", r.contents);
        Dump d = runDump(dir, xml);
        expectBuiltIn(d, r.why);
        EXPECT_NE(std::string::npos, d.output.find(r.logLine)) << r.why << "\n" << d.output;
        // Checked in both directions: rows whose XML is well formed, and the missing file, must
        // not report a parse error, and the malformed ones must name this very path in it.
        EXPECT_EQ(r.parseError, d.output.find("Could not open/parse file [" + xml + "] Error: ") != std::string::npos)
            << r.why << "\n" << d.output;
    }
}

}  // namespace
