// The group avatar cache, judged by the pixels of the PNGs it writes: layouts, corners, palettes,
// letters and pictures, reuse and remaking, shared compositions and the ids and members it refuses.
#include "app/core/db/database_errors.h"
#include "app/core/theme/minimal_avatar_colors.h"
#include "tests/core/services/group_avatar/group_avatar_test_env.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Most tests here seed canned profiles and picture files in a GroupAvatarTestEnv, run one cache
// call to its end and check the written PNG at chosen pixels or against a tile painted directly
// with paintGroupAvatar. Caches from newCache() share the folder and the canned server but not
// their memory, so asking a second object separates what lies on disk from what one object
// remembers. The count of profile requests shows whether a picture was composed again or reused.
// The last test leaves the cache out and drives the composer alone.
const QColor kRed(220, 30, 30);
const QColor kGreen(30, 200, 60);
const QColor kBlue(30, 60, 220);
const QColor kYellow(240, 220, 20);

// The name of a lasting picture: "cnv_g" with "light" gives cnv_g_light.png in the cache folder.
// Tests compare against it to tell a lasting file from one made while a member was missing.
QString finalPath(const QString& groupId, const QString& brightness) {
    return FolderGroupAvatarCache::folderPath() + u'/' + groupId + u'_' + brightness + QStringLiteral(".png");
}

TEST(GroupAvatarCacheTest, members_fill_the_layout_of_their_count_inside_rounded_corners) {
    struct Case {
        int members;
        bool overflow;
        // Colour at the centre of each quarter (top-left, top-right, bottom-left, bottom-right);
        // nullopt where the cell is the palette's ground (blank or "…").
        QList<std::optional<QColor>> quarters;
    };
    const GroupAvatarPalette& palette = GroupAvatarPalette::of(Brightness::light);
    // Two members take a half each, so red fills both left quarters and green both right ones. The
    // last row has the members of the third one but sets overflow, which puts "…" in the free
    // quarter.
    const QList<Case> cases = {
        {1, false, {kRed, kRed, kRed, kRed}},
        {2, false, {kRed, kGreen, kRed, kGreen}},
        {3, false, {kRed, kGreen, kBlue, std::nullopt}},
        {4, false, {kRed, kGreen, kBlue, kYellow}},
        {3, true, {kRed, kGreen, kBlue, std::nullopt}},
    };
    const QColor colors[] = {kRed, kGreen, kBlue, kYellow};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.members << " members, overflow " << c.overflow);
        // The cases share the id cnv_g, and ensure() hands back a file that already exists even
        // for another member list. Each case therefore needs a folder without the picture of the
        // case before.
        GroupAvatarTestEnv env;
        QStringList ids;
        for (int i = 0; i < c.members; ++i) {
            ids.push_back(QStringLiteral("usr_%1").arg(i));
            env.memberWithPicture(ids.last(), solidPicture(colors[i]));
        }
        const auto file = env.run(env.newCache()->ensure(QStringLiteral("cnv_g"), ids, Brightness::light, c.overflow));
        // An ASSERT, because the path is dereferenced on the next line; a nullopt result ends the
        // test here.
        ASSERT_EQ(file, finalPath(QStringLiteral("cnv_g"), QStringLiteral("light")));
        const QImage tile = readTile(*file);
        ASSERT_EQ(tile.size(), QSize(150, 150));
        // The fourth quarter is probed off its centre, where "…" is drawn.
        const QPoint probes[] = {{37, 37}, {112, 37}, {37, 112}, {90, 84}};
        // A quarter is 75 px wide. The last probe lies 15 px right of and 9 px below the fourth
        // quarter's top-left corner, which is still picture colour when one, two or four members
        // fill it.
        for (int q = 0; q < 4; ++q) {
            SCOPED_TRACE(q);
            EXPECT_TRUE(sameColor(tile.pixel(probes[q]), c.quarters[q].value_or(palette.cellBackground)))
                << QColor::fromRgba(tile.pixel(probes[q])).name(QColor::HexArgb).toStdString();
        }
        if (c.overflow) {
            int marked = 0;
            // Softened glyph edges match neither colour and are not counted. The low threshold
            // asks for a visible mark without fixing the shape a font gives it.
            for (int x = 75; x < 150; ++x)
                for (int y = 75; y < 150; ++y) marked += sameColor(tile.pixel(x, y), palette.cellForeground) ? 1 : 0;
            EXPECT_GT(marked, 10) << "the overflow mark is drawn in the cell foreground";
        }
        for (const QPoint corner : {QPoint(1, 1), QPoint(148, 1), QPoint(1, 148), QPoint(148, 148)})
            EXPECT_EQ(qAlpha(tile.pixel(corner)), 0) << "outside the corner radius";
        EXPECT_EQ(qAlpha(tile.pixel(36, 1)), 255) << "the straight edge starts where the radius ends";
        // With a radius of 36 the arc's centre is (36, 36). The middle of pixel (10, 10) is 25.5
        // px away on both axes, about 36.06 in a straight line, so the edge crosses this pixel and
        // leaves it partly transparent.
        const int edge = qAlpha(tile.pixel(10, 10));
        EXPECT_GT(edge, 0) << "the arc is anti-aliased";
        EXPECT_LT(edge, 255);
    }
}

TEST(GroupAvatarCacheTest, letter_and_blank_cells_take_the_palette_of_the_brightness) {
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        SCOPED_TRACE(int(brightness));
        const GroupAvatarPalette& palette = GroupAvatarPalette::of(brightness);
        GroupAvatarTestEnv env;
        // The profiles name their members through different fields: nickname, name and username.
        // None has an avatar_url, so letters are drawn.
        env.profiles.insert(QStringLiteral("usr_a"), Json{{"nickname", "Ann"}});
        env.profiles.insert(QStringLiteral("usr_b"), Json{{"name", "Bob"}});
        env.profiles.insert(QStringLiteral("usr_c"), Json{{"username", "cat"}});
        const auto file = env.run(env.newCache()->ensure(
            QStringLiteral("cnv_g"), {QStringLiteral("usr_a"), QStringLiteral("usr_b"), QStringLiteral("usr_c")}, brightness, false));
        ASSERT_TRUE(file);
        const QImage tile = readTile(*file);
        // This pixel is near the top right of the first cell, past the tile's rounded corner and
        // clear of the letter.
        EXPECT_TRUE(sameColor(tile.pixel(70, 3), palette.cellBackground)) << "letter cell ground";
        EXPECT_TRUE(sameColor(tile.pixel(112, 112), palette.cellBackground)) << "blank quarter";
        int letterPixels = 0;
        for (int x = 0; x < 75; ++x)
            for (int y = 0; y < 75; ++y) letterPixels += sameColor(tile.pixel(x, y), palette.cellForeground) ? 1 : 0;
        EXPECT_GT(letterPixels, 40) << "the letter is drawn in the cell foreground";
        int bottomRightInk = 0;
        // The square runs from 76 to 113: it leaves out the seam with the neighbouring cells and
        // ends before 114 = 150 - 36, where the rounded corner would bring in transparent pixels.
        for (int x = 76; x < 114; ++x)
            for (int y = 76; y < 114; ++y) bottomRightInk += sameColor(tile.pixel(x, y), palette.cellBackground) ? 0 : 1;
        EXPECT_EQ(bottomRightInk, 0) << "the blank quarter holds nothing but its ground";
    }
}

TEST(GroupAvatarCacheTest, cells_show_first_clusters_question_marks_and_cropped_pictures) {
    GroupAvatarTestEnv env;
    const GroupAvatarPalette& palette = GroupAvatarPalette::of(Brightness::dark);
    // A wide picture: only its middle third is green.
    QImage wide = solidPicture(kBlue, QSize(300, 100));
    // Covering a square cell with a 300 x 100 picture keeps its middle 100 columns, 100 to 199,
    // which are the ones painted green here.
    for (int x = 100; x < 200; ++x)
        for (int y = 0; y < 100; ++y) wide.setPixelColor(x, y, kGreen);
    // The leading spaces must be skipped to reach "Z", and the empty avatar_url has to count as
    // having no picture.
    env.profiles.insert(QStringLiteral("usr_zoe"), Json{{"nickname", "  Zoë Q"}, {"avatar_url", ""}});
    // The thumb and its skin tone are two code points, each a surrogate pair, yet one visible
    // character. Cutting after the first QChar or the first code point would change what is drawn.
    env.profiles.insert(QStringLiteral("usr_thumb"), Json{{"nickname", "\U0001F44D\U0001F3FD thumbs"}});
    // The nickname holds a zero-width space and a direction mark, so it is not empty but shows
    // nothing. The cell falls to "?" and does not move on to the name field.
    env.profiles.insert(QStringLiteral("usr_blank"), Json{{"nickname", "\u200b\u200e"}, {"name", "ignored"}});
    env.memberWithPicture(QStringLiteral("usr_wide"), wide);

    const auto file = env.run(env.newCache()->ensure(
        QStringLiteral("cnv_g"),
        {QStringLiteral("usr_zoe"), QStringLiteral("usr_thumb"), QStringLiteral("usr_blank"), QStringLiteral("usr_wide")},
        Brightness::dark, false));
    ASSERT_EQ(file, finalPath(QStringLiteral("cnv_g"), QStringLiteral("dark"))) << "a member without a picture is no failure";

    // The expected tile goes through the same painter, so the comparison tests which letter,
    // colours and picture each cell got, whatever font is installed. The conversion matters
    // because images of different formats do not compare equal.
    const QImage expected =
        paintGroupAvatar(palette.tile, {MemberCellSource::ofLetter(QStringLiteral("Z"), palette.cellBackground, palette.cellForeground),
                                        MemberCellSource::ofLetter(QStringLiteral("\U0001F44D\U0001F3FD"), palette.cellBackground,
                                                                   palette.cellForeground),
                                        MemberCellSource::ofLetter(QStringLiteral("?"), palette.cellBackground, palette.cellForeground),
                                        MemberCellSource::ofImage(wide)})
            .convertToFormat(QImage::Format_ARGB32);
    const QImage tile = readTile(*file);
    EXPECT_EQ(tile, expected);
    // The points run along the left edge, the middle and the right edge of the fourth cell. A
    // picture squeezed into the cell instead of cropped would show blue at both edges.
    for (const QPoint edge : {QPoint(76, 100), QPoint(112, 100), QPoint(148, 100)})
        EXPECT_TRUE(sameColor(tile.pixel(edge), kGreen)) << "the picture's middle covers its cell";
}

TEST(GroupAvatarCacheTest, a_picture_made_without_a_member_serves_this_object_only) {
    GroupAvatarTestEnv env;
    const GroupAvatarPalette& palette = GroupAvatarPalette::of(Brightness::light);
    const QString group = QStringLiteral("cnv_g");
    // The members fail at three different stages: usr_gone has no profile, usr_nodl has a picture
    // address the file cache cannot serve, and usr_huge has a picture the decoder will refuse.
    const QStringList members = {QStringLiteral("usr_gone"), QStringLiteral("usr_nodl"), QStringLiteral("usr_huge")};
    env.profiles.insert(QStringLiteral("usr_nodl"), Json{{"nickname", "N"}, {"avatar_url", "/files/missing"}});
    // Halving the shorter side from 600 to 300 px also halves 4000 to 2000, and 2000 x 300 pixels
    // of 4 bytes make the 2.4 MB mentioned below.
    env.memberWithPicture(QStringLiteral("usr_huge"), solidPicture(kRed, QSize(4000, 600)));

    const auto cache = env.newCache();
    std::optional<QString> file;
    {
        // Even read at 300 px on its shorter side the picture needs 2.4 MB of pixels: over a
        // 1 MiB limit the decoder refuses it.
        const ScopedAllocationLimit limit(1);
        // The run has to finish inside this block. The limit holds for the whole process and is
        // put back when the block ends, which lets the same picture decode later in the test.
        file = env.run(cache->ensure(group, members, Brightness::light, false));
    }
    ASSERT_TRUE(file);
    // The picture is still delivered, but under another name, so a later object does not take it
    // for the lasting one.
    EXPECT_NE(*file, finalPath(group, QStringLiteral("light")));
    EXPECT_FALSE(QFileInfo::exists(finalPath(group, QStringLiteral("light"))));
    // The three kinds of failure end in the same "?" cell. Even usr_nodl, whose nickname is known,
    // does not get an "N", which would look like a member who simply has no picture.
    const MemberCellSource unknown = MemberCellSource::ofLetter(QStringLiteral("?"), palette.cellBackground, palette.cellForeground);
    EXPECT_EQ(readTile(*file), paintGroupAvatar(palette.tile, {unknown, unknown, unknown, MemberCellSource::blank(palette.cellBackground)})
                                   .convertToFormat(QImage::Format_ARGB32));
    // readyFile() answers from this object's memory and knows the provisional picture, while
    // existingFile() looks for the lasting one and finds none.
    EXPECT_EQ(cache->readyFile(group, Brightness::light), file);
    EXPECT_EQ(env.run(cache->existingFile(group, Brightness::light)), std::nullopt);

    // Once the members can be had, the next cache object composes the picture for good.
    env.profiles.insert(QStringLiteral("usr_gone"), Json{{"nickname", "Back"}});
    env.memberWithPicture(QStringLiteral("usr_nodl"), solidPicture(kBlue));
    const int before = env.profileRequests();
    const auto again = env.run(env.newCache()->ensure(group, members, Brightness::light, false));
    // One request for each of the three members: the new object does not know of the earlier
    // failures and asks for them all again.
    EXPECT_EQ(env.profileRequests() - before, 3);
    EXPECT_EQ(again, finalPath(group, QStringLiteral("light")));
    // usr_huge is the third member and so fills the bottom-left quarter, whose centre this is.
    EXPECT_TRUE(sameColor(readTile(*again).pixel(37, 112), kRed)) << "the large picture, decoded scaled";
}

TEST(GroupAvatarCacheTest, production_pictures_are_reused_and_a_failure_lasts_for_the_object) {
    GroupAvatarTestEnv env;
    const QString group = QStringLiteral("cnv_g");
    const QStringList members = {QStringLiteral("usr_a")};
    env.profiles.insert(QStringLiteral("usr_a"), Json{{"nickname", "Ann"}});

    // A file where the folder belongs makes every write fail.
    QDir().mkpath(QFileInfo(FolderGroupAvatarCache::folderPath()).absolutePath());
    // A plain file at the folder's path keeps the folder from being created. Its parent has to
    // exist first, or this file could not be opened for writing either.
    QFile blocker(FolderGroupAvatarCache::folderPath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto failing = env.newCache();
    EXPECT_EQ(env.run(failing->ensure(group, members, Brightness::dark, false)), std::nullopt);
    // With the obstacle gone a second attempt could succeed, so the nullopt below can only come
    // from the failure the object remembers.
    ASSERT_TRUE(blocker.remove());
    const int afterFailure = env.profileRequests();
    EXPECT_EQ(env.run(failing->ensure(group, members, Brightness::dark, false)), std::nullopt);
    EXPECT_EQ(env.profileRequests(), afterFailure) << "no retry within the object";

    const auto cache = env.newCache();
    const auto file = env.run(cache->ensure(group, members, Brightness::dark, false));
    EXPECT_EQ(file, finalPath(group, QStringLiteral("dark")));
    EXPECT_EQ(cache->readyFile(group, Brightness::dark), file);
    // Memory is kept per brightness: having the dark picture says nothing about the light one.
    EXPECT_EQ(cache->readyFile(group, Brightness::light), std::nullopt);

    // A new object finds the file without asking; a new member list does not remake it.
    const int beforeReuse = env.profileRequests();
    // The order of these calls matters. readyFile() has nothing until existingFile() has found the
    // file on disk, and from then on it answers from memory.
    const auto fresh = env.newCache();
    EXPECT_EQ(fresh->readyFile(group, Brightness::dark), std::nullopt) << "memory only";
    EXPECT_EQ(env.run(fresh->existingFile(group, Brightness::dark)), file);
    EXPECT_EQ(fresh->readyFile(group, Brightness::dark), file);
    // usr_b has no profile here, so composing again would cost a request and could not give the
    // lasting file. The unchanged count below shows that the list was not looked at.
    EXPECT_EQ(env.run(env.newCache()->ensure(group, {QStringLiteral("usr_b")}, Brightness::dark, false)), file);
    EXPECT_EQ(env.profileRequests(), beforeReuse);
}

TEST(GroupAvatarCacheTest, requests_made_at_once_share_one_composition) {
    GroupAvatarTestEnv env;
    const QStringList members = {QStringLiteral("usr_a"), QStringLiteral("usr_b")};
    env.profiles.insert(QStringLiteral("usr_a"), Json{{"nickname", "Ann"}});
    env.memberWithPicture(QStringLiteral("usr_b"), solidPicture(kRed));
    // A tile is the member id, the cell background and the letter colour, in that order.
    const QList<MinimalAvatarTile> tiles = {{QStringLiteral("usr_a"), kRed, kGreen}, {QStringLiteral("usr_b"), kBlue, kYellow}};
    const auto cache = env.newCache();

    // The cache and the lists are parameters taken by value, because a coroutine copies its
    // parameters into its own frame and they stay valid across each co_await.
    auto both = [](std::shared_ptr<FolderGroupAvatarCache> cache, QStringList members,
                   QList<MinimalAvatarTile> tiles) -> QCoro::Task<QList<std::optional<QString>>> {
        // A QCoro task starts running when it is called, so all four requests are under way before
        // the first co_await. Awaiting each one in turn here would test reuse of a finished file
        // instead of sharing.
        auto first = cache->ensure(QStringLiteral("cnv_g"), members, Brightness::light, false);
        auto second = cache->ensure(QStringLiteral("cnv_g"), members, Brightness::light, false);
        auto third = cache->ensureMinimal(QStringLiteral("cnv_g"), tiles, Brightness::light, false);
        auto fourth = cache->ensureMinimal(QStringLiteral("cnv_g"), tiles, Brightness::light, false);
        QList<std::optional<QString>> files;
        files.push_back(co_await std::move(first));
        files.push_back(co_await std::move(second));
        files.push_back(co_await std::move(third));
        files.push_back(co_await std::move(fourth));
        co_return files;
    };
    const QList<std::optional<QString>> files = env.run(both(cache, members, tiles));
    // Without this check two failed requests would pass the comparisons below, since nullopt
    // equals nullopt.
    ASSERT_TRUE(files[0] && files[2]);
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(files[3], files[2]);
    // Two members times two variants make 4; without sharing, the four calls would make 8. The two
    // variants do not share with each other.
    EXPECT_EQ(env.profileRequests(), 4) << "one profile request per member and variant";
    // Only usr_b has a picture, and the pair of ordinary requests fetches it once. The minimal
    // variant draws letters and adds no download.
    EXPECT_EQ(env.files->requested.size(), 1);
}

TEST(GroupAvatarCacheTest, minimal_pictures_follow_member_colours_but_not_names) {
    GroupAvatarTestEnv env;
    const QString group = QStringLiteral("cnv_g");
    const QString folder = FolderGroupAvatarCache::folderPath();
    // The minimal variant picks letters by its own rule, as the expected tile below shows: the
    // last character "明" for this name and a lower-case "b" for "bea".
    env.profiles.insert(QStringLiteral("usr_a"), Json{{"nickname", "王小明"}});
    env.profiles.insert(QStringLiteral("usr_b"), Json{{"nickname", "bea"}});
    const auto cache = env.newCache();

    EXPECT_EQ(env.run(cache->existingMinimalFile(group, Brightness::dark)), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(folder)) << "looking creates no folder";

    const QString production = *env.run(cache->ensure(group, {QStringLiteral("usr_a")}, Brightness::dark, false));
    // Another group whose id starts like this group's minimal file names.
    const QString neighbour = folder + QStringLiteral("/cnv_g_dark_m5_dark_m77.png");
    // Opening for writing creates an empty file, and the temporary QFile closes it at once. Its
    // name also starts with "cnv_g_dark_m", so a clean-up for cnv_g that matched on the prefix
    // alone would delete it.
    QFile(neighbour).open(QIODevice::WriteOnly);

    QList<MinimalAvatarTile> tiles = {{QStringLiteral("usr_a"), kRed, kYellow}, {QStringLiteral("usr_b"), kBlue, kGreen}};
    const auto first = env.run(cache->ensureMinimal(group, tiles, Brightness::dark, false));
    // The fingerprint comes from the tiles and the overflow flag and is part of the file name.
    // Tones that change therefore lead to another file, while names have no influence.
    const int fp = FolderGroupAvatarCache::toneFingerprint(tiles, false);
    ASSERT_EQ(first, folder + QStringLiteral("/cnv_g_dark_m%1.png").arg(fp));
    const QImage tile = readTile(*first);
    // Both probes are 3 px below the top edge, above the letters and between the rounded corners,
    // which end at 36 and begin again at 114.
    EXPECT_TRUE(sameColor(tile.pixel(37, 3), kRed));
    EXPECT_TRUE(sameColor(tile.pixel(112, 3), kBlue));
    const QImage expected = paintGroupAvatar(GroupAvatarPalette::of(Brightness::dark).tile,
                                             {MemberCellSource::ofLetter(QStringLiteral("明"), kRed, kYellow),
                                              MemberCellSource::ofLetter(QStringLiteral("b"), kBlue, kGreen)});
    EXPECT_EQ(tile, expected.convertToFormat(QImage::Format_ARGB32));

    // A name change alone: the same file, nothing fetched.
    env.profiles.insert(QStringLiteral("usr_b"), Json{{"nickname", "Zed"}});
    const int requests = env.profileRequests();
    EXPECT_EQ(env.run(cache->ensureMinimal(group, tiles, Brightness::dark, false)), first);
    // A new object has no memory of the file, so it must find it on disk by its fingerprint.
    EXPECT_EQ(env.run(env.newCache()->ensureMinimal(group, tiles, Brightness::dark, false)), first);
    EXPECT_EQ(env.profileRequests(), requests);

    // A tone change: a new file, the old one gone, the production picture and the neighbour kept.
    tiles[1].background = kGreen;
    // The second tile's background went from blue to green, which changes the fingerprint and with
    // it the file name.
    const auto second = env.run(cache->ensureMinimal(group, tiles, Brightness::dark, false));
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    // The replaced file has to go, because existingMinimalFile() is given no tones and could not
    // tell an old picture from the current one.
    EXPECT_FALSE(QFileInfo::exists(*first));
    EXPECT_TRUE(QFileInfo::exists(production));
    EXPECT_TRUE(QFileInfo::exists(neighbour));
    // The flag takes part in the fingerprint, so a tile with "…" and one without it do not share a
    // file even when their tones agree.
    EXPECT_NE(FolderGroupAvatarCache::toneFingerprint(tiles, true), FolderGroupAvatarCache::toneFingerprint(tiles, false));

    const auto fresh = env.newCache();
    EXPECT_EQ(env.run(fresh->existingMinimalFile(group, Brightness::dark)), second);
    EXPECT_EQ(env.run(fresh->existingMinimalFile(group, Brightness::light)), std::nullopt);
}

TEST(GroupAvatarCacheTest, ids_not_of_the_conversation_form_write_nothing) {
    GroupAvatarTestEnv env;
    env.profiles.insert(QStringLiteral("usr_a"), Json{{"nickname", "Ann"}});
    const QList<MinimalAvatarTile> tiles = {{QStringLiteral("usr_a"), kRed, kGreen}};
    const auto cache = env.newCache();
    // The ids try a step up out of the folder, a subfolder, dots behind the right prefix, a
    // missing prefix and no text at all. They would end up in a file name, so they must be refused
    // before a path is built.
    for (const QString& id : {QStringLiteral("../cnv_x"), QStringLiteral("cnv_a/b"), QStringLiteral("cnv_.."),
                              QStringLiteral("g1"), QString()}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(env.run(cache->ensure(id, {QStringLiteral("usr_a")}, Brightness::light, false)), std::nullopt);
        EXPECT_EQ(env.run(cache->ensureMinimal(id, tiles, Brightness::light, false)), std::nullopt);
        EXPECT_EQ(env.run(cache->existingFile(id, Brightness::light)), std::nullopt);
        EXPECT_EQ(env.run(cache->existingMinimalFile(id, Brightness::light)), std::nullopt);
    }
    // The refusal comes before the members are looked up and before the folder is made, for the
    // lookups as well as for the two composing calls.
    EXPECT_EQ(env.profileRequests(), 0);
    EXPECT_FALSE(QFileInfo::exists(FolderGroupAvatarCache::folderPath()));
}

TEST(GroupAvatarComposerTest, needs_a_cell_and_draws_at_most_nine) {
    const QColor tile(10, 20, 30);
    // Caught by hand because the argument name and the reason are checked too, which EXPECT_THROW
    // alone would not do.
    try {
        (void)paintGroupAvatar(tile, {});
        ADD_FAILURE() << "no cell must fail";
    } catch (const InvalidArgumentException& error) {
        EXPECT_EQ(error.name(), "cells");
        EXPECT_EQ(error.reason(), "must contain at least 1 cell");
    }

    QList<MemberCellSource> cells;
    // The red channel carries the cell's index times 20, so a pixel tells which cell it belongs
    // to: 160 is index 8, the ninth cell, and 80 is index 4, the fifth.
    for (int i = 0; i < 10; ++i) cells.push_back(MemberCellSource::blank(QColor(20 * i, 100, 200)));
    const QImage ten = QImage::fromData(runTask(composeGroupAvatarPng(tile, cells))).convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(sameColor(ten.pixel(125, 125), QColor(160, 100, 200))) << "the ninth fills the last third";
    // The tenth cell leaves no trace, not even a mark: the picture equals the one made from the
    // first nine.
    EXPECT_EQ(ten, QImage::fromData(runTask(composeGroupAvatarPng(tile, cells.mid(0, 9)))).convertToFormat(QImage::Format_ARGB32));

    // Five cells go on a 3 x 3 grid of 50 px steps. Index 4 lands in the middle at (75, 75), and
    // the place to its right at (125, 75) stays free.
    const QImage five = paintGroupAvatar(tile, cells.mid(0, 5)).convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(sameColor(five.pixel(75, 75), QColor(80, 100, 200)));
    EXPECT_TRUE(sameColor(five.pixel(125, 75), tile)) << "the grid's free thirds show the tile";
}

}  // namespace
}  // namespace ostrel::test
