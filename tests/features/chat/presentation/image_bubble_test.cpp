// The picture of a message: its box from the pixel size or a probe, loading through the picture
// cache with one automatic retry and a retry by click, the sender's own copy and the upload scrim
// while sending, and the formats the cache decodes.
#include "app/core/providers/upload_providers.h"
#include "app/features/chat/presentation/bubbles/image_bubble.h"
#include "app/features/chat/presentation/bubbles/original_image_toggle.h"
#include "tests/features/chat/presentation/media_bubble_window.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Shown = ImageBubble::Shown;

// Every message has the same ids. "cm1" matters most, because the tests report upload progress
// under that client id.
Message pictureMessage(LocalStatus status = LocalStatus::sent) {
    Message message;
    message.id = QStringLiteral("m1");
    message.clientMsgId = QStringLiteral("cm1");
    message.chatId = QStringLiteral("c1");
    message.senderId = QStringLiteral("me");
    message.localStatus = status;
    return message;
}

// Sizes left out stay absent, which is how a test asks for a probe. No local path is set, so tests
// of the sender's own copy add it themselves.
MediaFragment picture(const QString& url, std::optional<qint64> width = std::nullopt,
                      std::optional<qint64> height = std::nullopt) {
    MediaFragment media;
    media.kind = QStringLiteral("image");
    media.url = url;
    media.name = QStringLiteral("photo.png");
    media.width = width;
    media.height = height;
    return media;
}

// QTest delivers events straight to the widget it is given, so the child under the centre is
// looked up first. Press and release both go to that child, even if the press changes what lies
// there.
void clickCentre(QWidget* widget) {
    QWidget* target = widget->childAt(widget->rect().center());
    if (!target) target = widget;
    const QPoint at = target->mapFrom(widget, widget->rect().center());
    QTest::mousePress(target, Qt::LeftButton, {}, at);
    QTest::mouseRelease(target, Qt::LeftButton, {}, at);
}

TEST(ImageBubbleSize, box_follows_the_pixel_size_the_window_and_the_pixel_ratio) {
    struct Case {
        const char* name;
        std::optional<QSize> source;
        qreal window;
        qreal ratio;
        QSizeF shown;
    };
    // The smaller scale wins. For 4000x3000 in a 1000 wide window the limits are 600 and 240,
    // giving scales 0.15 and 0.08, so the box is 320x240. In a 300 wide window the width limit is
    // 180, the scale is 0.045 and the height is 135. The 50x20 picture is scaled up by 96/50 =
    // 1.92 to 96x38.4.
    const Case cases[] = {
        {"a small picture grows until its long side is 96", QSize(50, 20), 1000, 1, {96, 38.4}},
        {"a large picture is held by 0.6 of the window and 240 high", QSize(4000, 3000), 1000, 2, {320, 240}},
        {"without a size the box is 4:3", std::nullopt, 1000, 1, {320, 240}},
        {"a portrait picture is held by the height", QSize(3000, 4000), 1000, 1, {180, 240}},
        {"a narrow window holds the width", QSize(4000, 3000), 300, 1, {180, 135}},
    };
    for (const Case& c : cases) {
        const QSizeF shown = imageBubbleDisplaySize(c.source, c.window, c.ratio);
        EXPECT_NEAR(shown.width(), c.shown.width(), 1e-9) << c.name;
        EXPECT_NEAR(shown.height(), c.shown.height(), 1e-9) << c.name;
    }
    // This is the limit, not the fitted box: the same picture in the same window is shown at
    // 320x240.
    EXPECT_EQ(imageBubbleMaxSize(QSize(4000, 3000), 1000, 2), QSizeF(600, 240));

    // With width 0 the height of 300 is dropped too, and the probed 20x10 is used whole. The two
    // sources are not mixed side by side.
    MediaFragment unsized = picture("/p.png", 0, 300);
    EXPECT_EQ(imageBubbleSourceSize(unsized, QSize(20, 10)), QSize(20, 10)) << "a zero side counts as missing";
    EXPECT_EQ(imageBubbleSourceSize(picture("/p.png", 40, 30), QSize(20, 10)), QSize(40, 30));
    EXPECT_EQ(imageBubbleSourceSize(unsized, std::nullopt), std::nullopt);
}

TEST(ImageBubble, a_picture_without_a_size_is_four_by_three_until_the_probe_reports) {
    test::MediaBubbleWindow env;
    env.pictures.insert("/media/wide.png", test::pictureBytes({200, 100}));
    auto* bubble = env.add(new ImageBubble(env.container, pictureMessage(), picture("/media/wide.png")));
    EXPECT_EQ(bubble->displaySize(), QSizeF(320, 240));
    // Waits for both the picture and the probe, since the box is checked against the probed size.
    // 200x100 is already longer than 96 and under 240 high, so it is shown unscaled.
    ASSERT_TRUE(test::waitUntil([&] { return bubble->shown() == Shown::picture && bubble->probedSize(); }));
    EXPECT_EQ(*bubble->probedSize(), QSize(200, 100));
    EXPECT_EQ(bubble->displaySize(), QSizeF(200, 100));
    EXPECT_EQ(bubble->size(), QSize(200, 100));
}

TEST(ImageBubble, two_failures_show_the_placeholder_for_two_seconds_then_a_tile_that_reloads) {
    test::MediaBubbleWindow env;
    env.pictures.insert("/media/a.png", test::pictureBytes({800, 600}));
    // Enough to fail the first load and the automatic retry, so the third request, made by the
    // click, succeeds.
    env.failuresLeft = 2;
    auto* bubble = env.add(new ImageBubble(env.container, pictureMessage(), picture("/media/a.png", 800, 600)));

    ASSERT_TRUE(test::waitUntil([&] { return bubble->retryPending(); }));
    EXPECT_EQ(bubble->shown(), Shown::placeholder);
    // One millisecond short of the two second delay. The retry timer runs on the fake scheduler,
    // so the edge can be tested exactly, and the request count shows that nothing was sent early.
    env.scheduler->advance(1999ms);
    EXPECT_EQ(bubble->shown(), Shown::placeholder);
    EXPECT_EQ(env.server.requests().size(), 1);

    env.scheduler->advance(1ms);
    // The timer fires on fake time, but the request it starts still has to be answered by the
    // server, so the tile is waited for.
    ASSERT_TRUE(test::waitUntil([&] { return bubble->shown() == Shown::retryableTile; }));
    EXPECT_EQ(env.server.requests().size(), 2) << "one automatic retry";
    EXPECT_FALSE(bubble->retryPending());
    env.scheduler->advance(10s);
    EXPECT_EQ(env.server.requests().size(), 2) << "no second automatic retry";

    clickCentre(bubble);
    ASSERT_TRUE(test::waitUntil([&] { return bubble->shown() == Shown::picture; }));
    // One step for the automatic retry and one for the click. With the first load that makes three
    // requests.
    EXPECT_EQ(bubble->retryNonce(), 2);
    EXPECT_EQ(env.server.requests().size(), 3);
    // The retry count stays out of the address, so a reload asks for the same target.
    EXPECT_EQ(env.server.requests().last().target, "/media/a.png");
}

TEST(ImageBubble, a_recycled_bubble_drops_the_failure_of_its_previous_picture) {
    test::MediaBubbleWindow env;
    env.pictures.insert("/media/b.png", test::pictureBytes({400, 300}));
    // No picture is registered under this address, so the load and its retry both fail and the
    // bubble reaches the tile.
    auto* bubble = env.add(new ImageBubble(env.container, pictureMessage(), picture("/media/gone.png", 800, 600)));
    ASSERT_TRUE(test::waitUntil([&] { return bubble->retryPending(); }));
    env.scheduler->advance(2s);
    ASSERT_TRUE(test::waitUntil([&] { return bubble->shown() == Shown::retryableTile; }));

    // The same widget gets a new picture. The tile must give way to the placeholder at once,
    // before the new load has answered.
    bubble->setMessage(pictureMessage(), picture("/media/b.png", 400, 300));
    EXPECT_EQ(bubble->shown(), Shown::placeholder);
    ASSERT_TRUE(test::waitUntil([&] { return bubble->shown() == Shown::picture; }));
    EXPECT_EQ(bubble->shownPixmap().size(), QSize(400, 300));
    // The pixmap keeps its 400x300 pixels while the box is held at 240 high: 240/300 = 0.8, and
    // 0.8 x 400 = 320.
    EXPECT_EQ(bubble->displaySize(), QSizeF(320, 240));
}

TEST(ImageBubble, a_sending_picture_shows_its_local_copy_and_after_a_moment_the_upload) {
    test::MediaBubbleWindow env;
    const QString local = env.dir.filePath(QStringLiteral("mine.png"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::pictureBytes({1200, 900}));
    file.close();
    // The address is empty and only the local path is set, so the bubble has nothing but the file
    // on disk to show.
    MediaFragment media = picture(QString(), 1200, 900);
    media.localPath = local;

    auto* bubble = env.add(new ImageBubble(env.container, pictureMessage(LocalStatus::sending), media));
    ASSERT_TRUE(test::waitUntil([&] { return bubble->shown() == Shown::localCopy; }));
    EXPECT_EQ(bubble->shownPixmap().width(), 600) << "decoded at the bubble's width";
    // The scrim is due at 1500 ms. The checks at 1499 and 1500 pin both sides of that edge.
    env.scheduler->advance(1499ms);
    EXPECT_FALSE(bubble->showsUploadScrim()) << "a quick send never shows the scrim";
    env.scheduler->advance(1ms);
    EXPECT_TRUE(bubble->showsUploadScrim());
    EXPECT_EQ(bubble->uploadFraction(), std::nullopt) << "indeterminate before the first report";

    // Progress is looked up by client message id, so "cm1" has to match pictureMessage. 300 of
    // 1200 bytes is 0.25, which a double holds exactly, so plain equality works below.
    env.container.read(uploadProgressProvider).report(QStringLiteral("cm1"), 300, 1200);
    test::frames(2);
    EXPECT_EQ(bubble->uploadFraction(), 0.25);
    EXPECT_TRUE(env.server.requests().isEmpty()) << "nothing is fetched for a picture without an address";

    // The media is unchanged and the last report still says a quarter, so it is the new status
    // alone that takes the scrim away.
    bubble->setMessage(pictureMessage(LocalStatus::sent), media);
    EXPECT_FALSE(bubble->showsUploadScrim());
}

TEST(ImageBubble, pictures_decode_in_the_formats_messages_carry_at_the_bubble_width) {
    test::MediaBubbleWindow env;
    for (const char* format : {"PNG", "JPEG", "WEBP", "TIFF"}) {
        const QByteArray path = "/media/p." + QByteArray(format).toLower();
        env.pictures.insert(path, test::pictureBytes({1600, 1200}, format));
        // Stops early when this Qt build cannot write the format, so a missing encoder is not
        // mistaken for a decoding failure in the bubble.
        ASSERT_FALSE(env.pictures.value(path).isEmpty()) << format << " has no encoder here";
        auto* bubble =
            env.add(new ImageBubble(env.container, pictureMessage(), picture(QString::fromLatin1(path), 1600, 1200)));
        ASSERT_TRUE(test::waitUntil([&] { return bubble->shown() != Shown::placeholder; })) << format;
        EXPECT_EQ(bubble->shown(), Shown::picture) << format;
        // 1600x1200 is reduced by 0.375 to 600x450, so the decode keeps the picture's shape.
        EXPECT_EQ(bubble->shownPixmap().size(), QSize(600, 450)) << format;
        delete bubble;
    }
}

TEST(ImageBubble, any_address_a_message_carries_is_fetched_under_the_picture_cache_rules) {
    test::MediaBubbleWindow env;
    env.pictures.insert("/media/own.png", test::pictureBytes({400, 300}));
    env.pictures.insert("/elsewhere.png", test::pictureBytes({400, 300}));
    env.pictures.insert("/media/huge.png", QByteArray(17 * 1024 * 1024, 'x'));
    // A full address on the test server's own port, so the request still lands in env.server,
    // where its headers can be read.
    const QString foreign = QStringLiteral("http://localhost:%1/elsewhere.png").arg(env.server.port());
    auto* own = env.add(new ImageBubble(env.container, pictureMessage(), picture("/media/own.png", 400, 300)));
    auto* other = env.add(new ImageBubble(env.container, pictureMessage(), picture(foreign, 400, 300)));
    auto* huge = env.add(new ImageBubble(env.container, pictureMessage(), picture("/media/huge.png", 400, 300)));
    ASSERT_TRUE(test::waitUntil([&] {
        // The oversized file is waited for through retryPending, because a refused load keeps
        // showing the placeholder and `shown` alone would not tell it from one still running.
        return own->shown() == Shown::picture && other->shown() == Shown::picture && huge->retryPending();
    }));

    QHash<QByteArray, QByteArray> tokens;
    for (const test::CannedRequest& request : env.server.requests())
        tokens.insert(request.target, request.header("Authorization"));
    EXPECT_EQ(tokens.value("/media/own.png"), "Bearer token");
    // A missing key would also read as an empty value, so this first proves that the request was
    // made. Only then does the empty header below mean that no token was sent.
    EXPECT_TRUE(tokens.contains("/elsewhere.png"));
    EXPECT_EQ(tokens.value("/elsewhere.png"), "") << "the token goes to the service's origin only";
    EXPECT_EQ(huge->shown(), Shown::placeholder) << "a file over the picture bound is never decoded";
}

TEST(ImageBubble, a_failed_send_opens_nothing_and_a_loaded_picture_opens_the_viewer) {
    test::MediaBubbleWindow env;
    env.pictures.insert("/media/v.png", test::pictureBytes({400, 300}));
    QList<ViewerContent> opened;
    const auto onOpen = [&](ViewerContent content, std::optional<ViewerCollection>) { opened.push_back(content); };
    auto* failed = env.add(new ImageBubble(env.container, pictureMessage(LocalStatus::failed),
                                           picture("/media/v.png", 400, 300), onOpen));
    auto* sent = env.add(new ImageBubble(env.container, pictureMessage(), picture("/media/v.png", 400, 300), onOpen));
    // Both bubbles must have their picture before the clicks. Otherwise the failed one might
    // ignore its click merely because nothing had loaded.
    ASSERT_TRUE(test::waitUntil([&] { return sent->shown() == Shown::picture && failed->shown() == Shown::picture; }));

    clickCentre(failed);
    test::frames(2);
    EXPECT_TRUE(opened.isEmpty());
    clickCentre(sent);
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    // The message carries only a path, and the viewer receives it completed with the service's
    // origin.
    EXPECT_EQ(opened.first().url, env.origin + "/media/v.png");
    EXPECT_EQ(opened.first().localPath, std::nullopt);
    EXPECT_EQ(opened.first().name, "photo.png");
}

TEST(OriginalImageToggle, label_and_clicks) {
    struct Case {
        bool value;
        std::optional<qint64> size;
        const char* label;
    };
    // The size appears only when the toggle is on and the size is known and above zero: 1536 /
    // 1024 gives 1.5 KB. Off, absent or zero leaves the plain label.
    for (const Case& c : {Case{false, 1536, "Original"}, Case{true, 1536, "Original (1.5 KB)"},
                          Case{true, std::nullopt, "Original"}, Case{true, 0, "Original"}}) {
        OriginalImageToggle toggle(c.value, {}, c.size);
        EXPECT_EQ(toggle.label(), c.label);
    }

    QList<bool> changes;
    OriginalImageToggle toggle(false, [&](bool on) { changes.push_back(on); }, 2048);
    // No layout sizes this widget, so it takes its hint before its centre is used as the click
    // point.
    toggle.resize(toggle.sizeHint());
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.rect().center());
    EXPECT_EQ(changes, QList<bool>{true});
    EXPECT_FALSE(toggle.value()) << "the owner sets the value";
    // Setting the value from outside does not call back: the list gains only the `false` from the
    // click that follows.
    toggle.setValue(true);
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.rect().center());
    EXPECT_EQ(changes, (QList<bool>{true, false}));

    toggle.setEnabled(false);
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.rect().center());
    EXPECT_EQ(changes.size(), 2) << "a disabled toggle ignores clicks";
}

TEST(ImageBubbleLook, gallery_loading_failed_and_sending_in_both_themes_and_languages) {
    test::MediaBubbleWindow env;
    env.window->resize(1000, 900);
    env.pictures.insert("/media/ok.png", test::pictureBytes({900, 600}));
    const QString local = env.dir.filePath(QStringLiteral("mine.png"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::pictureBytes({600, 400}));
    file.close();

    // A path in `silent` keeps its bubble loading for the whole test, which gives the gallery its
    // placeholder.
    env.silent.insert("/media/slow.png");
    auto* loading = env.add(new ImageBubble(env.container, pictureMessage(), picture("/media/slow.png", 600, 400)));
    // The picture exists, but both the load and the automatic retry fail, which leaves this bubble
    // on the retry tile.
    env.failuresLeft = 2;
    auto* broken = env.add(new ImageBubble(env.container, pictureMessage(), picture("/media/ok.png", 600, 400)));
    ASSERT_TRUE(test::waitUntil([&] { return broken->retryPending(); }));
    env.scheduler->advance(2s);
    ASSERT_TRUE(test::waitUntil([&] { return broken->shown() == Shown::retryableTile; }));
    MediaFragment mine = picture(QString(), 600, 400);
    mine.localPath = local;
    auto* sending = env.add(new ImageBubble(env.container, pictureMessage(LocalStatus::sending), mine));
    env.container.read(uploadProgressProvider).report(QStringLiteral("cm1"), 700, 1000);
    auto* failed = env.add(new ImageBubble(env.container, pictureMessage(LocalStatus::failed), mine));
    env.column->addWidget(new OriginalImageToggle(true, {}, 3'500'000), 0, Qt::AlignLeft);
    env.column->addStretch(1);
    // Passes the scrim's delay, so the sending bubble is photographed with its upload showing at
    // 700 of 1000.
    env.scheduler->advance(1500ms);
    ASSERT_TRUE(test::waitUntil([&] { return sending->shown() == Shown::localCopy && failed->shown() == Shown::localCopy; }));
    EXPECT_EQ(loading->shown(), Shown::placeholder);

    // Four snapshots, from image_bubbles_light_en to image_bubbles_dark_zh. Each LookScope lasts
    // for one pass of the inner loop, and the frames let the widgets take on the new look before
    // the picture is saved.
    for (const bool dark : {false, true}) {
        for (const char* locale : {"en", "zh"}) {
            test::LookScope look(dark, locale);
            test::frames(2);
            EXPECT_FALSE(test::saveSnapshot(*env.window, QStringLiteral("image_bubbles_%1_%2")
                                                             .arg(dark ? "dark" : "light", QString::fromLatin1(locale)))
                             .isEmpty());
        }
    }
}

}  // namespace
}  // namespace ostrel
