// Avatars: what the unified avatar draws for each account state, the greyscale of a gone account,
// the group face layout, and a gallery of avatars in every look.
#include "app/core/providers/device_prefs_providers.h"
#include "app/core/providers/image_cache_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "app/core/services/group_avatar/group_avatar_composer.h"
#include "app/core/widgets/avatars.h"
#include "app/framework/state/providers.h"
#include "app/framework/state/state_provider.h"
#include "app/framework/time/time_providers.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/ui_helpers.h"

#include <QBuffer>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The cache's resolver puts this in front of a relative path, and the fake files are stored under
// the joined address, so both sides must use the same constant.
const QString kAvatarsOrigin = QStringLiteral("https://files.test");

class AvatarsTest : public ::testing::Test {
protected:
    // The picture is registered before the cache is asked to load it at the end. The folder,
    // scheduler and fake files are ready by then, because their member initialisers run before
    // this body.
    AvatarsTest() {
        servePicture(QStringLiteral("/a.png"), QColor(200, 60, 40));
        preferences = std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
        // An empty address stays empty; joined to the origin it would look like a real picture to
        // fetch.
        cache = std::make_shared<ImageCache>(
            files, [](const QString& url) { return url.isEmpty() ? QString() : kAvatarsOrigin + url; });
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            preferencesStoreProvider.overrideWithValue(preferences),
            schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
            imageCacheProvider.overrideWithValue(cache),
        });
        // In memory before any avatar asks, so the gallery paints it on its first frame.
        runTask(cache->load(avatarImageRequest(QStringLiteral("/a.png"), 56, 1.0)));
    }
    // The container goes first because its overrides share the cache and the preferences. The
    // remaining members follow in reverse order of declaration, so the temporary folder is removed
    // last, after everything that uses files in it.
    ~AvatarsTest() override {
        container.reset();
        cache.reset();
    }

    // Writes a flat picture and registers it under its full address. The file name counts the
    // entries already there, p0.png for the first, so register a path once to keep the names
    // distinct.
    void servePicture(const QString& path, const QColor& colour) {
        QImage image(QSize(120, 120), QImage::Format_RGB32);
        image.fill(colour);
        const QString file = dir.filePath(QStringLiteral("p%1.png").arg(files->files.size()));
        image.save(file, "PNG");
        files->files.insert(kAvatarsOrigin + path, file);
    }
    // Writes through the container's notifier, the same source the avatars read, so avatars that
    // already exist can react too.
    void setMinimal(bool on) { container->read(minimalAvatarProvider).setEnabled(on); }

    /// An avatar whose picture (if any) has arrived or failed.
    std::unique_ptr<UnifiedAvatar> settled(UnifiedAvatarOptions options) {
        auto avatar = std::make_unique<UnifiedAvatar>(*container, std::move(options));
        // A letter, icon or monogram ends the wait at once. A picture ends it when its pixels
        // appear or when the load fails and the content changes to a fallback. A timeout is not
        // reported here; the caller's own checks then see the unsettled avatar.
        test::waitUntil([&] { return avatar->content() != UnifiedAvatar::Content::picture || pictureShown(*avatar); },
                        std::chrono::seconds(10));
        return avatar;
    }
    // Tells a drawn picture from its placeholder by rendering the avatar and sampling the centre.
    // A test picture must therefore not have the theme's avatar fill colour in its middle, or it
    // would count as missing.
    static bool pictureShown(UnifiedAvatar& avatar) {
        const QImage image = avatar.grab().toImage();
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        return centre != ThemeContext::instance().palette().avatarFill;
    }

    // Declaration order is also a lifetime rule: the folder comes first so that it outlives the
    // preferences and the cache declared after it.
    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<fakes::FakeFileCache> files = std::make_shared<fakes::FakeFileCache>();
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<ImageCache> cache;
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(AvatarsTest, content_follows_the_fallback_gone_and_minimal_rules) {
    using Content = UnifiedAvatar::Content;
    // An empty letter means that the case does not check one.
    struct Case {
        const char* what;
        UnifiedAvatarOptions options;
        bool minimalPreference;
        Content content;
        bool ring;
        bool presence;
        QString letter;
    };
    const Case cases[] = {
        {"empty name, no picture", {.name = QString()}, false, Content::fallbackLetter, false, false, "?"},
        {"letter as written", {.name = QStringLiteral("élan")}, false, Content::fallbackLetter, false, false, "é"},
        {"agent without picture", {.name = QStringLiteral("Helper"), .isAgent = true}, false, Content::agentIcon, false,
         false, {}},
        {"picture", {.name = QStringLiteral("Ann"), .avatarUrl = QStringLiteral("/a.png")}, false, Content::picture,
         false, false, {}},
        {"failed picture falls back",
         {.name = QStringLiteral("Ann"), .avatarUrl = QStringLiteral("/missing.png")}, false, Content::fallbackLetter,
         false, false, "A"},
        {"minimal with ring and presence",
         {.name = QStringLiteral("Ann"), .presenceUserId = QStringLiteral("u1"), .avatarUrl = QStringLiteral("/a.png"),
          .accentRing = true},
         true, Content::monogram, true, true, {}},
        {"gone: no ring, no presence",
         {.name = QStringLiteral("Ann"), .presenceUserId = QStringLiteral("u1"), .gone = true, .accentRing = true},
         true, Content::monogram, false, false, {}},
        {"minimal not allowed draws the picture",
         {.name = QStringLiteral("Ann"), .avatarUrl = QStringLiteral("/a.png"), .allowMinimal = false}, true,
         Content::picture, false, false, {}},
    };
    for (const Case& c : cases) {
        // Set before the avatar is built, since the preference carries over from the previous case
        // in the shared container.
        setMinimal(c.minimalPreference);
        auto avatar = settled(c.options);
        EXPECT_EQ(avatar->content(), c.content) << c.what;
        EXPECT_EQ(avatar->showsAccentRing(), c.ring) << c.what;
        EXPECT_EQ(avatar->showsPresence(), c.presence) << c.what;
        // Asks the static rule instead of reading pixels: an empty name gives "?", and "élan"
        // keeps its lower-case "é".
        if (!c.letter.isEmpty()) EXPECT_EQ(UnifiedAvatar::fallbackLetter(c.options.name), c.letter) << c.what;
    }
}

/// Whether the account's image cache is there yet (it comes with the signed-in user).
const StateProvider<bool> accountCacheReadyProvider{QStringLiteral("test.accountCacheReady"), [](Ref&) { return false; }};

TEST_F(AvatarsTest, a_picture_asked_before_the_account_cache_came_is_asked_of_it_once_it_comes) {
    // A second container that shares the fixture's preferences and scheduler but hands out a null
    // cache until the flag turns true. Because the override watches the flag, setting it makes the
    // provider compute again. The container is declared before the avatar, so it outlives it.
    ProviderContainer signingIn(std::vector<Override>{
        preferencesStoreProvider.overrideWithValue(preferences),
        schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
        imageCacheProvider.overrideWith(
            [this](Ref& ref) { return *ref.watch(accountCacheReadyProvider) ? cache : std::shared_ptr<ImageCache>(); }),
    });
    UnifiedAvatar avatar(signingIn, {.name = QStringLiteral("Ann"), .avatarUrl = QStringLiteral("/a.png")});
    // Gives the avatar a chance to ask for its picture while there is no cache; otherwise the
    // later success could come from a first request made after the cache arrived.
    test::frames(2);
    ASSERT_EQ(avatar.content(), UnifiedAvatar::Content::fallbackLetter) << "no cache yet: the letter";

    // The avatar object stays the same, so the picture can appear only if it notices the new cache
    // and asks again.
    signingIn.set(accountCacheReadyProvider, true);
    EXPECT_TRUE(test::waitUntil([&] { return avatar.content() == UnifiedAvatar::Content::picture && pictureShown(avatar); },
                                std::chrono::seconds(10)))
        << "the picture, without the avatar being built again";
}

TEST_F(AvatarsTest, minimal_monogram_follows_the_preference_and_the_seed) {
    auto avatar = settled({.name = QStringLiteral("Ann"), .avatarUrl = QStringLiteral("/a.png"), .toneKey = QStringLiteral("u7")});
    EXPECT_EQ(avatar->content(), UnifiedAvatar::Content::picture);
    setMinimal(true);
    // Renders at once instead of waiting for a scheduled frame, so the next line sees the new
    // preference.
    avatar->renderNow();
    EXPECT_EQ(avatar->content(), UnifiedAvatar::Content::monogram);
    // Without a picture no tone is sampled (a sampled tone would win, whenever it arrives), so the
    // seed alone picks the colours.
    auto plain = settled({.name = QStringLiteral("Ann"), .toneKey = QStringLiteral("u8")});
    EXPECT_EQ(plain->content(), UnifiedAvatar::Content::monogram);
    // The expected colours are those for light brightness, so this relies on the light theme being
    // active in the test.
    EXPECT_EQ(plain->monogramColours(), MinimalAvatarColors::forSeed(QStringLiteral("u8"), Brightness::light))
        << "the tone key seeds the colours, not the name";
}

TEST_F(AvatarsTest, a_gone_account_is_drawn_in_greyscale_with_its_badge) {
    UnifiedAvatarOptions options{.name = QStringLiteral("Ann"), .size = 56, .avatarUrl = QStringLiteral("/a.png"),
                                 .allowMinimal = false};
    // The options are passed by value, so the same struct serves again below with just the gone
    // flag changed. Minimal avatars are ruled out to make sure a picture is drawn.
    auto live = settled(options);
    options.gone = true;
    auto gone = settled(options);
    // Without this the samples below might compare two placeholders.
    ASSERT_TRUE(pictureShown(*live));
    const QImage liveImage = live->grab().toImage();
    const QImage goneImage = gone->grab().toImage();
    // The picture is one flat colour, so any point well inside the 56 pixel face will do; the
    // centre is not needed, even though the two widgets differ in width.
    const QColor colour = liveImage.pixelColor(20, 20);
    const QColor grey = goneImage.pixelColor(20, 20);
    EXPECT_NE(colour.red(), colour.green());
    EXPECT_EQ(grey.red(), grey.green());
    EXPECT_EQ(grey.green(), grey.blue());
    // These are the Rec. 709 luminance weights. For the source colour 200, 60, 40 they give 42.5 +
    // 42.9 + 2.9, about 88, where a plain average would give 100 and fail.
    EXPECT_NEAR(grey.red(), 0.2126 * colour.red() + 0.7152 * colour.green() + 0.0722 * colour.blue(), 2);
    EXPECT_GT(gone->width(), live->width()) << "the badge hangs past the corner";
    EXPECT_EQ(gone->accessibleName(), QStringLiteral("Deleted account avatar"));
}

// Rectangles are fractions of a unit square, filled row by row from the top left. One face takes
// it all, two take halves, three and four take quarters, and the cases for five and nine use a
// grid of thirds with unused cells left empty.
TEST(GroupAvatarLayout, faces_fill_halves_quarters_or_a_grid) {
    using R = QRectF;
    const qreal t = 1 / 3.0;
    struct Case {
        int faces;
        QList<QRectF> rects;
    };
    const Case cases[] = {
        {0, {}},
        {1, {R(0, 0, 1, 1)}},
        {2, {R(0, 0, 0.5, 1), R(0.5, 0, 0.5, 1)}},
        {3, {R(0, 0, 0.5, 0.5), R(0.5, 0, 0.5, 0.5), R(0, 0.5, 0.5, 0.5)}},
        {4, {R(0, 0, 0.5, 0.5), R(0.5, 0, 0.5, 0.5), R(0, 0.5, 0.5, 0.5), R(0.5, 0.5, 0.5, 0.5)}},
        {5, {R(0, 0, t, t), R(t, 0, t, t), R(2 * t, 0, t, t), R(0, t, t, t), R(t, t, t, t)}},
        {9, {R(0, 0, t, t), R(t, 0, t, t), R(2 * t, 0, t, t), R(0, t, t, t), R(t, t, t, t), R(2 * t, t, t, t),
             R(0, 2 * t, t, t), R(t, 2 * t, t, t), R(2 * t, 2 * t, t, t)}},
    };
    for (const Case& c : cases) {
        const QList<QRectF> rects = groupAvatarLayoutRects(c.faces);
        // Stops at a wrong count, because the loop below indexes both lists with the same number.
        ASSERT_EQ(rects.size(), c.rects.size()) << c.faces;
        for (int i = 0; i < rects.size(); ++i) {
            // Comparing left, top, right and bottom checks size as well as position. The tiny
            // tolerance allows for thirds, which have no exact binary value.
            EXPECT_NEAR(rects[i].left(), c.rects[i].left(), 1e-9) << c.faces << " face " << i;
            EXPECT_NEAR(rects[i].top(), c.rects[i].top(), 1e-9) << c.faces << " face " << i;
            EXPECT_NEAR(rects[i].right(), c.rects[i].right(), 1e-9) << c.faces << " face " << i;
            EXPECT_NEAR(rects[i].bottom(), c.rects[i].bottom(), 1e-9) << c.faces << " face " << i;
        }
    }
}

// The fixture overrides no composer, so the group picture cannot be made; the avatar must still
// show something and keep its accessible name.
TEST_F(AvatarsTest, group_avatar_without_composer_shows_its_placeholder) {
    GroupChatListAvatar avatar(*container, QStringLiteral("g1"), 44);
    test::frames(2);
    EXPECT_TRUE(avatar.showsPlaceholder());
    EXPECT_EQ(avatar.accessibleName(), QStringLiteral("Group avatar"));
}

TEST_F(AvatarsTest, gallery_in_every_look) {
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        // Declared after the scoped look, so the canvas and its avatars are destroyed while that
        // look is still in force.
        auto canvas = test::makeKitCanvas();
        auto* column = new QVBoxLayout(canvas.get());
        for (bool minimal : {false, true}) {
            // Each look gets one row without and one with the minimal preference. Both rows share
            // one container, so the first row's avatars see the change as well when the second row
            // begins.
            setMinimal(minimal);
            auto* row = new QHBoxLayout;
            column->addLayout(row);
            row->addWidget(new UnifiedAvatar(*container, {.name = QStringLiteral("Ann"), .size = 56, .avatarUrl = QStringLiteral("/a.png")}));
            row->addWidget(new UnifiedAvatar(*container, {.name = QStringLiteral("张伟"), .size = 56}));
            row->addWidget(new UnifiedAvatar(*container, {.name = QStringLiteral("Helper"), .isAgent = true, .size = 56}));
            row->addWidget(new UnifiedAvatar(*container, {.name = QStringLiteral("Bo"), .size = 56,
                                                          .presenceUserId = QStringLiteral("u2"), .accentRing = true}));
            row->addWidget(new UnifiedAvatar(*container, {.name = QStringLiteral("Ann"), .size = 56,
                                                          .avatarUrl = QStringLiteral("/a.png"), .gone = true}));
            row->addWidget(new GroupChatListAvatar(*container, QStringLiteral("g1"), 56));
            row->addWidget(new SelfNoteAvatar(*container, 56));
            // The holder has no layout, so avatar and overlay both sit at its top left corner and
            // the overlay, created later, is stacked on top. The fixed size is needed because a
            // plain widget without a layout has no useful size hint for the row.
            auto* uploading = new QWidget;
            uploading->setFixedSize(56, 56);
            new UnifiedAvatar(*container, {.name = QStringLiteral("Ann"), .size = 56}, uploading);
            new AvatarUploadingOverlay(56, std::nullopt, uploading);
            row->addWidget(uploading);
            row->addStretch();
        }
        test::showAtNaturalSize(*canvas);
        test::saveSnapshot(*canvas, QStringLiteral("avatars_%1").arg(QLatin1String(look.suffix)));
        setMinimal(false);
    }
}

}  // namespace
}  // namespace ostrel
