// Group avatars against the stand-in service: members upload their pictures and name them on
// their profiles; the cache fetches profiles over REST and pictures through the file cache.
#include "app/core/providers/group_avatar_providers.h"
#include "app/core/services/files/http_file_cache.h"
#include "app/core/services/group_avatar/folder_group_avatar_cache.h"
#include "app/core/services/group_avatar/group_avatar_composer.h"
#include "service/http/router.h"
#include "tests/core/network/rest/rest_test_env.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// A single flat colour survives scaling and cropping, so a test can tell from one pixel of the
// tile whose picture lies there.
QByteArray pngOf(const QColor& color) {
    QImage image(96, 96, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Allows each colour channel to be off by one, for rounding while the picture is drawn and stored.
// Opacity gets no such margin: a see-through pixel fails even if its colour matches.
bool nearColor(QRgb pixel, const QColor& color) {
    return std::abs(qRed(pixel) - color.red()) <= 1 && std::abs(qGreen(pixel) - color.green()) <= 1 &&
           std::abs(qBlue(pixel) - color.blue()) <= 1 && qAlpha(pixel) == 255;
}

TEST(GroupAvatarsE2eTest, members_pictures_come_from_their_profiles_and_are_downloaded_once) {
    RestTestEnv env;
    QStringList paths;
    // Notes the path of each request the service gets. Counting these paths is how the test tells
    // a download from a cache hit.
    env.service.service().router().setObserver([&paths](const service::ServiceRequest& request) { paths.push_back(request.path); });

    const QColor colors[] = {QColor(200, 40, 40), QColor(40, 160, 60)};
    QStringList members;
    // The client acts as the user who signed in last, so upload and profile change must come
    // before the next sign-in. Only the first two members get a picture; the other three have
    // none.
    for (int i = 0; i < 5; ++i) {
        const Json data = env.signIn(QStringLiteral("+86138000000%1").arg(10 + i));
        members.push_back(data["user"]["id"].get<QString>());
        if (i < 2) {
            const JsonValue uploaded =
                env.run(env.client->uploadMedia(pngOf(colors[i]), QStringLiteral("me.png"), QStringLiteral("image/png")));
            const QString url = (*uploaded)["data"]["url"].get<QString>();
            env.run(env.client->patch(QStringLiteral("/users/me"), Json{{"avatar_url", url}}));
        }
    }

    HttpFileCache::Options options;
    options.folder = env.roots.path() + QStringLiteral("/files");
    options.scheduler = env.scheduler;
    options.serviceOrigin = env.service.baseUrl();
    options.accessToken = [tokens = env.tokens] { return tokens->accessToken(); };
    const auto files = std::make_shared<HttpFileCache>(options);
    const auto cache = std::make_shared<FolderGroupAvatarCache>(env.client, files);

    // Drops the requests made by the sign-ins and uploads, so the counts below cover the avatar
    // cache alone.
    paths.clear();
    const GroupAvatarMembers five = groupAvatarMembers(members);
    const auto first = env.run(cache->ensure(QStringLiteral("cnv_five"), five.userIds, Brightness::light, five.overflow));
    ASSERT_TRUE(first);
    const QImage tile = QImage(*first).convertToFormat(QImage::Format_ARGB32);
    const GroupAvatarPalette& palette = GroupAvatarPalette::of(Brightness::light);
    EXPECT_TRUE(nearColor(tile.pixel(37, 37), colors[0]));
    EXPECT_TRUE(nearColor(tile.pixel(112, 37), colors[1]));
    EXPECT_TRUE(nearColor(tile.pixel(70, 80), palette.cellBackground)) << "a letter cell";
    EXPECT_TRUE(nearColor(tile.pixel(90, 84), palette.cellBackground)) << "the overflow cell";
    // Three profiles for five members: two with pictures and one drawn as a letter. The overflow
    // cell stands for the rest, whose profiles are not fetched.
    EXPECT_EQ(paths.filter(QStringLiteral("/v1/users/")).size(), 3);
    EXPECT_EQ(paths.filter(QStringLiteral("/files/")).size(), 2);

    // A different group with one known picture: `members[1]` fills the left half, `members[2]` has
    // none.
    const auto second =
        env.run(cache->ensure(QStringLiteral("cnv_pair"), {members[1], members[2]}, Brightness::light, false));
    ASSERT_TRUE(second);
    EXPECT_TRUE(nearColor(QImage(*second).convertToFormat(QImage::Format_ARGB32).pixel(37, 75), colors[1]));
    EXPECT_EQ(paths.filter(QStringLiteral("/files/")).size(), 2) << "the shared member's picture is not downloaded again";

    // The new cache shares the folder and `files` with the first but starts with empty memory.
    // Equal paths and an unchanged request count show that the finished tile is reused.
    const int requests = int(paths.size());
    const auto fresh = std::make_shared<FolderGroupAvatarCache>(env.client, files);
    EXPECT_EQ(env.run(fresh->existingFile(QStringLiteral("cnv_five"), Brightness::light)), first);
    EXPECT_EQ(env.run(fresh->ensure(QStringLiteral("cnv_five"), five.userIds, Brightness::light, five.overflow)), first);
    EXPECT_EQ(paths.size(), requests) << "a new cache object finds the file on disk";
}

}  // namespace
}  // namespace ostrel::test
