// Which images a message shows, and the chat-wide gallery the viewer opens.
#include "app/features/chat/logic/chat_image_gallery.h"
#include "tests/core/db/messages/message_test_support.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The origin ends in a slash and the relative URLs below begin with one, so joining them must not
// produce a double slash.
const QString kOrigin = QStringLiteral("https://api.example/");

MediaFragment media(const QString& kind, const QString& url, std::optional<QString> localPath = std::nullopt) {
    return MediaFragment{.kind = kind, .url = url, .localPath = std::move(localPath)};
}

// Fragments keep the order of `items`, which the tests rely on because image tags are numbered by
// position. The sender is the same for every message.
Message withMedia(const QString& id, qint64 emittedAt, QList<MediaFragment> items, const QString& chatId = "cnv_a") {
    Message m;
    m.id = id;
    m.chatId = chatId;
    m.senderId = QStringLiteral("usr_b");
    m.emittedAt = emittedAt;
    for (const MediaFragment& item : items) m.fragments << item;
    return m;
}

// An item without a tag becomes "?", so it shows up as a mismatch instead of silently shortening
// the list.
QStringList tagsOf(const QList<ViewerContent>& items) {
    QStringList tags;
    for (const ViewerContent& item : items) tags << item.heroTag.value_or("?");
    return tags;
}

TEST(ChatImageGallery, a_message_shows_its_attachment_set_images_or_a_leading_image) {
    struct Case {
        const char* name;
        QList<MediaFragment> items;
        QStringList tags;
    };
    // The number in a tag counts images, not fragments: in the third case the PDF sits between
    // images, yet the tags run 0, 1, 2. An image with neither URL nor local path is left out but
    // still uses up its number, so the local one after it is 1. Audio beside an image does not
    // form an attachment set, so there only a leading image counts.
    const QList<Case> cases{
        {"image then audio: only the first fragment", {media("image", "/a.png"), media("audio", "/v.m4a")}, {"chat-image-m-0"}},
        {"audio then image: nothing", {media("audio", "/v.m4a"), media("image", "/a.png")}, {}},
        {"attachment set: every image",
         {media("image", "/1.png"), media("file", "/f.pdf"), media("image", "/2.png"), media("image", "/3.png")},
         {"chat-image-m-0", "chat-image-m-1", "chat-image-m-2"}},
        {"an image without address keeps its index",
         {media("image", ""), media("image", "", QStringLiteral("/tmp/local.png")), media("video", "/v.mp4")},
         {"chat-image-m-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tagsOf(imageContentsOf(withMedia("m", 1, c.items), kOrigin)), c.tags);
    }

    // A relative URL gets the origin, while an absolute one stays as it is, even with another host
    // and scheme.
    const QList<ViewerContent> urls =
        imageContentsOf(withMedia("m", 1, {media("image", "/media/x.png"), media("image", "http://cdn.example/y.png")}), kOrigin);
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0].url, "https://api.example/media/x.png");
    EXPECT_EQ(urls[1].url, "http://cdn.example/y.png");
}

using ChatImageCollection = test::MessageDbTest;

TEST_F(ChatImageCollection, gathers_stored_and_loaded_images_in_time_order_and_opens_at_the_tapped_one) {
    // "m3" is stored here and loaded below with a different URL, to show which copy wins. "mx" is
    // the oldest message but belongs to another chat, so it must not appear.
    store({withMedia("m1", 1000, {media("image", "/stored-1.png")}),
           withMedia("m3", 3000, {media("image", "/stale.png")}),
           withMedia("mx", 500, {media("image", "/other-chat.png")}, "cnv_b")});
    auto repository = std::make_shared<ChatMessageRepository>(db);
    // The loaded list is deliberately out of time order, and its message without an id must add
    // nothing to the gallery.
    const QList<Message> loaded{withMedia("m3", 3000, {media("image", "/fresh.png")}),
                                withMedia("m2", 2000, {media("image", "/a.png"), media("image", "/b.png")}),
                                withMedia("", 2500, {media("image", "/draft.png")})};

    // The last argument picks the second image of "m2". One image of "m1" comes before that
    // message, so the opening index is 1 + 1 = 2.
    const auto collection = runTask(buildChatImageCollection("m2", "cnv_a", loaded, repository, kOrigin, 1));
    ASSERT_TRUE(collection);
    EXPECT_EQ(tagsOf(collection->items),
              (QStringList{"chat-image-m1-0", "chat-image-m2-0", "chat-image-m2-1", "chat-image-m3-0"}));
    EXPECT_EQ(collection->initialIndex, 2);
    EXPECT_EQ(collection->items.last().url, "https://api.example/fresh.png") << "loaded copies replace stored ones";

    EXPECT_FALSE(runTask(buildChatImageCollection("m9", "cnv_a", loaded, repository, kOrigin)))
        << "a tapped image that is neither stored nor loaded";

    // Closing the database makes the store fail, so "m1" is lost and three images remain: two from
    // "m2" and one from "m3". No image number is passed this time, so the gallery opens at the
    // first image of "m2", now index 0.
    test::closeNow(*db);
    const auto withoutStore = runTask(buildChatImageCollection("m2", "cnv_a", loaded, repository, kOrigin));
    ASSERT_TRUE(withoutStore) << "a failing store leaves the loaded timeline";
    EXPECT_EQ(withoutStore->items.size(), 3);
    EXPECT_EQ(withoutStore->initialIndex, 0);
}

}  // namespace
}  // namespace ostrel
