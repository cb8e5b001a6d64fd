/*
 * Exercises the chat wallpaper store from picked bytes to disk: the image is decoded into derived
 * colours, saved under its SHA-1 digest, and recorded as JSON in preferences. The fixture ties one
 * notifier to a temporary folder, real preferences and a fake scheduler, so a test can compare
 * state, record and folder listing after each step. Setting a wallpaper is a coroutine that must
 * be run to its end, while removing an entry or switching its colour match takes effect at once.
 * Removing an entry leaves its file behind until a sweep, called directly or started by the
 * start-up timer. The final test checks the extension rule alone, without the fixture.
 */
#include "app/features/chat/logic/chat_wallpaper_notifier.h"
#include "app/features/chat/logic/wallpaper_palette.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/temp_roots.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>

namespace ostrel {
namespace {

// The PNG bytes depend only on the colour, so two colours give two digests and so two stored
// files.
QByteArray pngOf(QRgb color) {
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString sha1Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

class ChatWallpaperNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = ChatWallpaperNotifier::resolveDirPath();
        notifier = std::make_unique<ChatWallpaperNotifier>(Ref{}, WallpaperMap{}, dir, &prefs);
    }

    void set(const QString& chat, const QByteArray& bytes, std::optional<QString> name) {
        runTask(notifier->setWallpaper(chat, bytes, std::move(name)));
    }
    // Hidden files are included so that a leftover dot file can't go unnoticed, and sorting by
    // name makes whole-list comparisons stable. Subfolders are not listed.
    QStringList files() const { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    // Dereferences the parse result without a check, so call it only after something has written a
    // record.
    Json stored() const { return *parseJson(prefs.getString(ChatWallpaperNotifier::prefsKey).value_or("").toUtf8()); }

    // The declaration order matters: prefs is built from roots and scheduler, and the notifier
    // holds a pointer to prefs. Destruction runs in reverse, so the notifier goes first, while
    // everything it uses still exists.
    test::TempRoots roots;
    FakeScheduler scheduler;
    Preferences prefs{roots.path() + QStringLiteral("/prefs.json"), scheduler};
    QString dir;
    std::unique_ptr<ChatWallpaperNotifier> notifier;
    const QByteArray blue = pngOf(0xFF1E88E5);
    const QByteArray red = pngOf(0xFFE53935);
};

TEST_F(ChatWallpaperNotifierTest, one_image_picked_for_two_chats_is_stored_once_under_its_digest) {
    EXPECT_EQ(dir, roots.roots().support + QStringLiteral("/wallpapers"));
    set("cnv_a", blue, QStringLiteral("Photo.PNG"));
    set("cnv_b", blue, std::nullopt);

    const QString name = sha1Hex(blue) + QStringLiteral(".png");
    // The second pick reuses the file, whatever its own extension would have been.
    EXPECT_EQ(files(), (QStringList{sha1Hex(blue) + QStringLiteral(".img"), name}));
    const WallpaperEntry& a = *notifier->state().find("cnv_a");
    EXPECT_EQ(a.image, name);
    // The picked name is kept as given, capitals included; only the stored file's extension is
    // lowered.
    EXPECT_EQ(a.sourceName, "Photo.PNG");
    EXPECT_TRUE(a.follow);
    EXPECT_EQ(a.variant, "default");
    EXPECT_EQ(a.derived, deriveFromImageBytes(blue));
    EXPECT_EQ(notifier->state().find("cnv_b")->sourceName, "");
    EXPECT_EQ(notifier->imagePathOf(a), dir + "/" + name);
    QFile file(notifier->imagePathOf(a));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), blue);
}

TEST_F(ChatWallpaperNotifierTest, the_record_is_written_in_its_fixed_shape) {
    set("cnv_a", blue, QStringLiteral("sky.jpg"));
    const WallpaperDerived& d = notifier->state().find("cnv_a")->derived;
    // The comparison is on dumped text, so key order counts. These placeholders fix the order, and
    // the assignments below fill values in without moving a key.
    Json expected = Json::parse(R"({"version":1,"global":null,"byConversation":{"cnv_a":{
        "image":"","sourceName":"sky.jpg","lightImage":null,"darkImage":null,"follow":true,
        "variant":"default","blur":false,"derived":{}}}})");
    Json& entry = expected["byConversation"]["cnv_a"];
    // The bytes are PNG, yet the file ends in .jpg: the extension comes from the picked name, not
    // from the content.
    entry["image"] = QString(sha1Hex(blue) + ".jpg").toStdString();
    Json& derived = entry["derived"];
    derived["seed"] = d.seed;
    derived["neutral"] = false;
    derived["scrim"] = d.scrim;
    derived["light"] = Json::array({d.light.container, d.light.onContainer, d.light.accent});
    derived["dark"] = Json::array({d.dark.container, d.dark.onContainer, d.dark.accent});
    EXPECT_EQ(stored().dump(), expected.dump());
    EXPECT_EQ(d.seed, 0xFF1E88E5u);

    notifier->remove("cnv_a");
    // Removing the last entry keeps the record with an empty map rather than deleting the
    // preferences key.
    EXPECT_EQ(stored().dump(), R"({"version":1,"global":null,"byConversation":{}})");
}

TEST_F(ChatWallpaperNotifierTest, colour_match_survives_a_new_pick_and_unchanged_values_publish_nothing) {
    set("cnv_a", blue, QStringLiteral("a.png"));
    // The spy starts after the first pick, so it counts only the four calls below. Just the first
    // changes a value; the repeat and the two unknown ids must not publish, which gives a count of
    // 1.
    QSignalSpy changes(notifier.get(), &NotifierBase::changed);
    notifier->setFollow("cnv_a", false);
    notifier->setFollow("cnv_a", false);
    notifier->setFollow("cnv_missing", false);
    notifier->remove("cnv_missing");
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(stored()["byConversation"]["cnv_a"]["follow"].get<bool>());

    set("cnv_a", red, QStringLiteral("b.png"));
    // The new pick replaces the image but carries over the choice made for the earlier one,
    // instead of going back to the default of true.
    EXPECT_FALSE(notifier->state().find("cnv_a")->follow);
    EXPECT_EQ(notifier->state().find("cnv_a")->image, sha1Hex(red) + ".png");
}

TEST_F(ChatWallpaperNotifierTest, a_file_that_is_not_an_image_changes_nothing) {
    set("cnv_a", blue, QStringLiteral("a.png"));
    const WallpaperMap before = notifier->state();
    const Json storedBefore = stored();

    EXPECT_THROW(set("cnv_a", QByteArray("%PDF-1.7 not a picture"), QStringLiteral("doc.pdf")), WallpaperImageException);
    EXPECT_EQ(notifier->state(), before);
    EXPECT_EQ(stored(), storedBefore);
    // The refused bytes leave no file either, not even a temporary one.
    EXPECT_EQ(files(), QStringList{sha1Hex(blue) + ".png"});
}

TEST_F(ChatWallpaperNotifierTest, a_failed_write_reaches_the_caller_and_keeps_the_entries) {
    // Something already sits where the temporary file must go.
    ASSERT_TRUE(QDir().mkpath(dir + "/" + sha1Hex(red) + ".png.tmp"));
    // A directory occupies the temporary path, so the file can't be written there. The entry and
    // the record may change only after the file is in place, or they would name an image that
    // doesn't exist.
    EXPECT_THROW(set("cnv_a", red, QStringLiteral("a.png")), AppException);
    EXPECT_TRUE(notifier->state().isEmpty());
    EXPECT_FALSE(prefs.contains(ChatWallpaperNotifier::prefsKey));
    EXPECT_FALSE(QFile::exists(dir + "/" + sha1Hex(red) + ".png"));
}

TEST_F(ChatWallpaperNotifierTest, an_existing_file_of_that_name_is_reused_not_rewritten) {
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString path = dir + "/" + sha1Hex(blue) + ".png";
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    // These four bytes are no image, yet the pick below succeeds: colours are derived from the
    // bytes handed in, and a file already under the digest's name is left as it is.
    existing.write("kept");
    existing.close();

    set("cnv_a", blue, QStringLiteral("a.png"));
    QFile check(path);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "kept");
    EXPECT_EQ(notifier->state().find("cnv_a")->image, sha1Hex(blue) + ".png");
}

TEST_F(ChatWallpaperNotifierTest, removed_wallpapers_lose_their_file_at_the_next_sweep_unless_shared) {
    set("cnv_a", blue, QStringLiteral("a.png"));
    set("cnv_b", blue, QStringLiteral("b.png"));
    set("cnv_c", red, QStringLiteral("c.png"));
    // One stray of each kind the sweep must take: an unfinished temporary file, an image with no
    // entry, and a hidden file.
    for (const char* stray : {"left.png.tmp", "unknown.jpg", ".hidden"}) {
        QFile f(dir + "/" + stray);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir().mkpath(dir + "/subfolder"));

    notifier->remove("cnv_a");
    notifier->remove("cnv_c");
    // Removing an entry doesn't touch the disk, so the red file is still here although nothing
    // refers to it.
    EXPECT_TRUE(files().contains(sha1Hex(red) + ".png"));

    notifier->gcOrphanFiles();
    // The blue file stays because cnv_b still names it, even though cnv_a is gone. The sweep
    // deletes files only, so the subfolder survives too.
    EXPECT_EQ(files(), QStringList{sha1Hex(blue) + ".png"});
    EXPECT_TRUE(QDir(dir + "/subfolder").exists());
}

TEST_F(ChatWallpaperNotifierTest, sweeping_a_missing_directory_creates_nothing) {
    notifier->gcOrphanFiles();
    EXPECT_FALSE(QDir(dir).exists());
}

TEST_F(ChatWallpaperNotifierTest, start_up_reads_the_record_and_sweeps_ten_seconds_later) {
    set("cnv_a", blue, QStringLiteral("a.png"));
    set("cnv_b", red, QStringLiteral("b.png"));
    notifier->setFollow("cnv_b", false);
    // Leaves the blue file without an entry, which gives the later sweep something to delete.
    notifier->remove("cnv_a");
    const WallpaperMap saved = notifier->state();
    notifier.reset();

    auto restarted = ChatWallpaperNotifier::createAtStartup(Ref{}, prefs, scheduler);
    EXPECT_EQ(restarted->state(), saved);
    EXPECT_EQ(restarted->dirPath(), dir);
    // At 9,900 ms both files are still there; the next 100 ms reach the ten-second mark and the
    // orphan goes.
    scheduler.advance(std::chrono::milliseconds(9900));
    EXPECT_EQ(files().size(), 2);
    scheduler.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(files(), QStringList{sha1Hex(red) + ".png"});
}

TEST_F(ChatWallpaperNotifierTest, unreadable_records_read_as_no_wallpapers) {
    const QString valid = QStringLiteral(
        R"({"image":"x.png","derived":{"seed":4280191205.7,"neutral":false,"scrim":0.3,"light":[1,2,3],"dark":[4,5,6]}})");
    // The last two records hold one flawed entry each: an empty derived object, and a light list
    // of two numbers where three are needed. In the first of them a valid cnv_a sits beside the
    // flawed cnv_b, and it is dropped as well: one bad entry voids the whole record.
    const QString records[] = {
        "",
        "not json",
        "[]",
        R"({"version":1,"global":null})",
        R"({"version":1,"byConversation":{"cnv_a":)" + valid + R"(,"cnv_b":{"derived":{}}}})",
        R"({"version":1,"byConversation":{"cnv_a":{"image":"x.png","derived":)"
        R"({"seed":1,"neutral":false,"scrim":0.3,"light":[1,2],"dark":[4,5,6]}}}})",
    };
    for (const QString& record : records) {
        prefs.setString(ChatWallpaperNotifier::prefsKey, record);
        EXPECT_TRUE(ChatWallpaperNotifier::readInitial(prefs).isEmpty()) << record.toStdString();
    }
    prefs.remove(ChatWallpaperNotifier::prefsKey);
    EXPECT_TRUE(ChatWallpaperNotifier::readInitial(prefs).isEmpty());

    // Written by an older build: optional keys absent, its seed a float.
    prefs.setString(ChatWallpaperNotifier::prefsKey,
                    R"({"byConversation":{"cnv_z":)" + valid + R"(,"cnv_y":)" + valid + "}}");
    const WallpaperMap map = ChatWallpaperNotifier::readInitial(prefs);
    ASSERT_EQ(map.size(), 2);
    // Entries keep the order of the record; sorted by key, cnv_y would come first.
    EXPECT_EQ(map.begin()->first, "cnv_z");
    const WallpaperEntry& entry = map.begin()->second;
    EXPECT_TRUE(entry.follow);
    EXPECT_EQ(entry.variant, "default");
    EXPECT_EQ(entry.sourceName, "");
    // 4280191205.7 is cut to 4280191205, which is 0xFF1E88E5. Rounding would end in E6.
    EXPECT_EQ(entry.derived.seed, 0xFF1E88E5u);
    EXPECT_EQ(entry.derived.dark, (WallpaperRoles{4, 5, 6}));
}

TEST_F(ChatWallpaperNotifierTest, a_notifier_gone_while_the_image_was_being_read_stops_quietly) {
    QCoro::Task<void> pending = notifier->setWallpaper("cnv_a", blue, QStringLiteral("a.png"));
    // Destroys the notifier while its task is still pending. The task must then finish without
    // throwing and without touching the folder or the preferences.
    notifier.reset();
    runTask(std::move(pending));
    EXPECT_FALSE(QDir(dir).exists());
    EXPECT_FALSE(prefs.contains(ChatWallpaperNotifier::prefsKey));
}

TEST(WallpaperFileExtension, picked_names_map_to_short_lower_case_extensions) {
    // The text after the last dot counts: five characters (abcde) are kept, seven (gzipped) fall
    // back to .img. A name whose only dot comes first or last has no extension, and a null name is
    // treated like a missing one.
    const std::pair<std::optional<QString>, QString> cases[] = {
        {QStringLiteral("photo.JPEG"), ".jpeg"},
        {QStringLiteral("holiday.2024.WebP"), ".webp"},
        {QStringLiteral("scan.abcde"), ".abcde"},
        {QStringLiteral("archive.tar.gzipped"), ".img"},
        {QStringLiteral("README"), ".img"},
        {QStringLiteral(".png"), ".img"},
        {QStringLiteral("trailing."), ".img"},
        {QString(), ".img"},
        {std::nullopt, ".img"},
    };
    for (const auto& [name, extension] : cases) {
        EXPECT_EQ(wallpaperFileExtension(name), extension) << name.value_or("(none)").toStdString();
    }
}

}  // namespace
}  // namespace ostrel
