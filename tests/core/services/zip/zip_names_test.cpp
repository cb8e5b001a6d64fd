// The pure naming rules of the archiver: archive names, entry names, extraction targets and the
// names saved chat attachments get.
#include "app/core/services/files/download_names.h"
#include "app/core/services/files/zip_archiver.h"
#include "app/core/services/files/zip_worker.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The name is trimmed, each slash, backslash or control character becomes one underscore, and
// ".zip" is added. A name that is empty after trimming, or is just "." or "..", gives
// "archive.zip". "../.." does not fall back: its slash turns into an underscore first, so ".._.."
// plus ".zip" makes ".._...zip", a single harmless path element. Non-Latin letters stay as they
// are.
TEST(ZipNames, archive_file_names_are_single_safe_elements) {
    struct Case {
        QString name;
        QString expected;
    } cases[] = {
        {"Holiday photos", "Holiday photos.zip"},
        {"  spaced  ", "spaced.zip"},
        {"a/b\\c", "a_b_c.zip"},
        {QString("tab") + QChar(0x09) + "in" + QChar(0x1f), "tab_in_.zip"},
        {"", "archive.zip"},
        {"   ", "archive.zip"},
        {".", "archive.zip"},
        {"..", "archive.zip"},
        {"../..", ".._...zip"},
        {"文档", "文档.zip"},
    };
    for (const Case& c : cases) EXPECT_EQ(zipFileNameFor(c.name), c.expected) << c.name.toStdString();
}

TEST(ZipNames, output_path_creates_its_batch_folder) {
    QTemporaryDir base;
    // The temporary folder starts out empty, so zip_out and both levels of "1700/0" can exist
    // afterwards only because the call made them. The zip file itself is not checked for.
    const QString path = zipOutputPath("f.zip", "1700/0", base.path());
    EXPECT_EQ(path, base.path() + "/zip_out/1700/0/f.zip");
    EXPECT_TRUE(QDir(base.path() + "/zip_out/1700/0").exists());
}

// An entry is named by what is left of the path once the root is taken off, with a trailing slash
// on either side ignored. The root itself leaves no name and gives nullopt. "/data/../x" begins
// with the text "/data/" but resolves to "/x", so comparing prefixes on the raw strings would
// wrongly accept it.
TEST(ZipNames, entry_names_stay_below_their_root) {
    struct Case {
        QString path;
        QString root;
        std::optional<QString> expected;
    } cases[] = {
        {"/data/top/a/b.txt", "/data", "top/a/b.txt"},
        {"/data/top", "/data", "top"},
        {"/data/top/", "/data/", "top"},
        {"/data", "/data", std::nullopt},
        {"/other/x", "/data", std::nullopt},
        {"/data/../x", "/data", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(zipEntryName(c.path, c.root), c.expected) << c.path.toStdString();
}

TEST(ZipNames, system_files_and_resource_forks_are_left_out) {
    // The list holds plain char pointers, so a QString is built for each element, which is why the
    // loop variable is a value and not a reference.
    for (const QString name : {".DS_Store", "top/.DS_Store", "Thumbs.db", "a/desktop.ini", "__MACOSX", "top/__MACOSX/a.txt"})
        EXPECT_TRUE(shouldSkipZipEntry(name)) << name.toStdString();
    // Near misses must stay in the archive: matching works on whole path elements, so
    // "__MACOSX.txt" is not the "__MACOSX" folder and a further ".bak" makes a different file
    // name.
    for (const QString name : {"top/a.txt", "DS_Store", "top/__MACOSX.txt", "thumbs.db.bak"})
        EXPECT_FALSE(shouldSkipZipEntry(name)) << name.toStdString();
}

// Dots inside an entry are resolved before the result is judged, so "a/./b/../c.txt" is accepted
// as "a/c.txt" while "a/../../x" climbs out and is refused. "../in2/x" resolves to "/dest/in2/x",
// which shares the text "/dest/in" with the root but is a sibling folder, so the check needs the
// separator too. "." and "a/.." land on the root itself and name no file. Absolute paths and names
// with a drive letter are refused on every platform.
TEST(ZipNames, extraction_targets_never_leave_the_destination) {
    const QString root = "/dest/in";
    struct Case {
        QString entry;
        std::optional<QString> expected;
    } cases[] = {
        {"a.txt", "/dest/in/a.txt"},
        {"media/c1/x.jpg", "/dest/in/media/c1/x.jpg"},
        {"a/./b/../c.txt", "/dest/in/a/c.txt"},
        {"", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"../in2/x", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"a/..", std::nullopt},
        {"C:evil.txt", std::nullopt},
        {"c:\\windows\\x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(safeExtractPath(c.entry, root), c.expected) << c.entry.toStdString();
}

TEST(ChatDownloadNames, files_keep_their_own_safe_name_and_media_get_composed_names) {
    // Built from local time because the expected names show local time: 9:07:03 on 5 March 2026
    // reads "20260305_090703" in whatever time zone the test runs.
    const qint64 time = QDateTime(QDate(2026, 3, 5), QTime(9, 7, 3), Qt::LocalTime).toMSecsSinceEpoch();
    // With ".pdf" this makes 100 characters. Names are cut to 80 in a way that keeps the
    // extension, so 76 letters of the stem stay and 4 go to ".pdf". In the next case the part
    // after the stem is 20 characters with its dot; it is not kept, and the cut leaves just the 80
    // letters.
    const QString longStem(96, QChar('n'));
    struct Case {
        QString label;
        qint64 time;
        QString kind;
        std::optional<QString> name;
        QString expected;
    } cases[] = {
        {"Team Room", time, "image", std::nullopt, "image_Team_Room_20260305_090703.jpg"},
        {"Team Room", time, "file", "../../etc/passwd", "passwd"},
        {"Team Room", time, "file", "..", "file_Team_Room_20260305_090703.bin"},
        {"Team Room", time, "file", "C:\\Users\\me\\report.PDF", "report.PDF"},
        {"Team Room", time, "file", longStem + ".pdf", longStem.left(76) + ".pdf"},
        {"Team Room", time, "file", QString(80, 'a') + "." + QString(19, 'b'), QString(80, 'a')},
        {"Team Room", time, "audio", "voice.OGG", "audio_Team_Room_20260305_090703.ogg"},
        {"Team Room", time, "video", ".hidden", "video_Team_Room_20260305_090703.mp4"},
        {"Team Room", time, "video", "clip.", "video_Team_Room_20260305_090703.mp4"},
        {"Team Room", time, "image", "x.y/../../../z", "image_Team_Room_20260305_090703.jpg"},
        {"<>:*?|", 0, "", std::nullopt, "file_chat_00000000_000000.bin"},
        {"A very long conversation label indeed", -5, " Image", std::nullopt,
         "image_A_very_long_conversation_00000000_000000.bin"},
    };
    // A "file" keeps the last element of its own name unless that is unusable, like "..". The
    // media kinds take no more than the lower-cased extension from it: "voice.OGG" gives ".ogg",
    // whereas ".hidden", "clip." and a final "z" have none and get the default of their kind. A
    // label with no usable characters becomes "chat", and a time of zero or below is written as
    // zeros.
    for (const Case& c : cases)
        EXPECT_EQ(composeChatDownloadName(c.label, c.time, c.kind, c.name), c.expected)
            << c.kind.toStdString() << " " << c.name.value_or("<none>").toStdString();
}

// The extension from the MIME type is added only when the chosen name has none: "chart" becomes
// "chart.png" but "chart.final" stays. A leading dot does not count as an extension, hence
// ".png.png". A suggestion of ".." is passed over for the address, and an address counts only when
// its last element, after percent-decoding, is a usable name, so "%2E%2E" ends at "download". The
// ftp and blob addresses are not used for a name either.
TEST(ChatDownloadNames, glimlet_downloads_take_the_suggested_name_then_the_address_then_download) {
    struct Case {
        std::optional<QString> mime;
        std::optional<QString> suggested;
        std::optional<QString> source;
        QString expected;
    } cases[] = {
        {"application/pdf; charset=binary", std::nullopt, "https://app-x.example/files/report", "report.pdf"},
        {"application/pdf", std::nullopt, " https://app-x.example/files/report.txt/ ", "report.txt"},
        {"image/png", "chart", "https://app-x.example/a/b", "chart.png"},
        {"image/png", "..\\..\\chart.final", std::nullopt, "chart.final"},
        {"image/png", ".png", std::nullopt, ".png.png"},
        {"image/png", "..", "https://app-x.example/shot", "shot.png"},
        {"text/csv", std::nullopt, "ftp://files.example/data", "download.csv"},
        {"application/octet-stream", std::nullopt, "blob:https://app-x.example/1f2e", "download"},
        {std::nullopt, std::nullopt, "https://app-x.example/", "download"},
        {std::nullopt, std::nullopt, "https://app-x.example/a/%2E%2E", "download"},
        {"text/plain", std::nullopt, std::nullopt, "download.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glimletDownloadName(c.mime, c.suggested, c.source), c.expected)
            << c.suggested.value_or("<none>").toStdString() << " " << c.source.value_or("<none>").toStdString();
}

// Parameters after the semicolon, surrounding spaces and letter case are dropped before the
// lookup. An unlisted type such as "audio/ogg", an empty one and a missing one give an empty
// string, which callers can take as "add no extension".
TEST(ChatDownloadNames, mime_types_map_to_extensions_whatever_their_case_and_parameters) {
    const std::pair<std::optional<QString>, QString> cases[] = {
        {"image/png", "png"},          {" IMAGE/JPEG ", "jpg"},       {"image/jpg", "jpg"},
        {"image/gif", "gif"},          {"image/webp", "webp"},        {"image/svg+xml", "svg"},
        {"application/json", "json"},  {"text/json", "json"},        {"text/csv; header=present", "csv"},
        {"text/plain;charset=UTF-8", "txt"}, {"text/html", "html"},   {"text/markdown", "md"},
        {"application/pdf", "pdf"},    {"application/zip", "zip"},   {"application/xml", "xml"},
        {"text/xml ; charset=utf-8", "xml"}, {"video/mp4", "mp4"},    {"audio/mpeg", "mp3"},
        {"audio/ogg", ""},             {"", ""},                      {std::nullopt, ""},
    };
    for (const auto& [mime, extension] : cases)
        EXPECT_EQ(extensionForMimeType(mime), extension) << mime.value_or("<none>").toStdString();
}

}  // namespace
}  // namespace ostrel::test
