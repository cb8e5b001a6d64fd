// The Glimlet icon: where it comes from, when its request may carry the access-token cookie, how
// SVG icons are bounded, and what the widget shows meanwhile.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/network/session_tokens.h"
#include "app/core/services/glimlet/glimlet_identity_providers.h"
#include "app/core/widgets/glimlet/glimlet_favicon.h"
#include "app/core/widgets/glimlet/glimlet_education.h"
#include "app/core/widgets/glimlet/glimlet_tile.h"
#include "app/core/widgets/ink_response.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/widgets/motion.h"
#include "tests/features/chat/presentation/media_bubble_window.h"
#include "tests/support/fakes/fake_platform_services.h"

#include <QHBoxLayout>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Runs from plain functions to live widgets: tables check how an icon address is chosen, when it
// counts as SVG, which request headers it gets and which drawings are refused, and later tests see
// the same rules at work in GlimletFavicon and GlimletTile. FaviconWindow fetches from a loopback
// server, while FakeFilesWindow swaps in a file cache that keeps the headers of requests. In both,
// the widget is added to a window and rendered at once, so its source, headers and state can be
// read straight after. The final test saves snapshots without asserting anything about them.
TEST(GlimletFaviconAddress, the_icon_address_or_the_sites_favicon) {
    struct Case {
        const char* iconUrl;
        const char* url;
        std::optional<QString> source;
    };
    // An http or https icon address wins once its spaces are trimmed; anything else falls back to
    // /favicon.ico at the site's own origin, without path, query or fragment. A port is dropped
    // only when it is the default of its own scheme: 443 vanishes from https but stays on http,
    // and 8443 stays. A site address that isn't http or https, or has no host, gives no source.
    const Case cases[] = {
        {"  https://a.example/i.png  ", "https://b.example/x", QStringLiteral("https://a.example/i.png")},
        {"ftp://a.example/i.png", "https://b.example:8443/x/y?z=1", QStringLiteral("https://b.example:8443/favicon.ico")},
        {"icon.png", "https://b.example/x", QStringLiteral("https://b.example/favicon.ico")},
        {"", "https://b.example:443/x#top", QStringLiteral("https://b.example/favicon.ico")},
        {"", "http://b.example:80/", QStringLiteral("http://b.example/favicon.ico")},
        {"", "http://b.example:443/", QStringLiteral("http://b.example:443/favicon.ico")},
        {"", " https://b.example/a?b=c ", QStringLiteral("https://b.example/favicon.ico")},
        {"", "mailto:someone", std::nullopt},
        {"", "", std::nullopt},
        {"", "ftp://b.example/x", std::nullopt},
        {"http://", "https:///nohost", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(glimletIconSource(QString::fromUtf8(c.iconUrl), QString::fromUtf8(c.url)), c.source)
            << c.iconUrl << " | " << c.url;
    }
}

TEST(GlimletFaviconAddress, svg_is_told_by_the_path_alone) {
    // Only the end of the path counts, in either case. The path of the first address is /logo.SVG
    // once its query is cut off, whereas /icon?format=.svg has the path /icon and is no SVG.
    const std::pair<const char*, bool> cases[] = {
        {"https://a.example/logo.SVG?v=2", true},
        {"https://a.example/logo.svg#mark", true},
        {"https://a.example/logo.svg.png", false},
        {"https://a.example/icon?format=.svg", false},
        {"https://a.example/", false},
        {"", false},
    };
    for (const auto& [url, svg] : cases) EXPECT_EQ(glimletIconIsSvg(QString::fromUtf8(url)), svg) << url;
}

// The cookie needs all of these at once: https, a glimlet host, that host among the opened ones,
// and a token that isn't empty. Being listed is not enough, as b.example shows. An optional
// holding an empty string does have a value, so a check for nullopt alone would let the "empty
// token" row through.
TEST(GlimletFaviconCookie, only_an_opened_https_glimlet_with_a_token_gets_the_cookie) {
    const QString token = QStringLiteral("tok-1");
    // The opened host is held in lower case, so the row with APP-ABC passes only if the address's
    // host is matched without regard to case.
    const QSet<QString> opened{QStringLiteral("app-abc.apps.glimlet.example")};
    const QMap<QString, QString> cookie{{QStringLiteral("Cookie"), QStringLiteral("access_token=tok-1")}};
    struct Case {
        const char* name;
        const char* url;
        std::optional<QString> token;
        QSet<QString> opened;
        bool withCookie;
    };
    const Case cases[] = {
        {"opened https glimlet", "https://app-abc.apps.glimlet.example/favicon.ico", token, opened, true},
        {"host in another case", "https://APP-ABC.apps.glimlet.example/i.svg", token, opened, true},
        {"never opened", "https://app-other.apps.glimlet.example/favicon.ico", token, opened, false},
        {"plain http", "http://app-abc.apps.glimlet.example/favicon.ico", token, opened, false},
        {"no token", "https://app-abc.apps.glimlet.example/favicon.ico", std::nullopt, opened, false},
        {"empty token", "https://app-abc.apps.glimlet.example/favicon.ico", QString(), opened, false},
        {"no opened hosts", "https://app-abc.apps.glimlet.example/favicon.ico", token, {}, false},
        {"not a glimlet, though listed", "https://b.example/favicon.ico", token, {QStringLiteral("b.example")}, false},
        {"no host", "https:///favicon.ico", token, opened, false},
        {"not an address", "", token, opened, false},
    };
    for (const Case& c : cases) {
        const QMap<QString, QString> headers =
            glimletFaviconHeaders(QString::fromUtf8(c.url), c.token, c.opened);
        const QMap<QString, QString> expected = c.withCookie ? cookie : QMap<QString, QString>();
        // The whole map is compared, so an extra header fails a row just as a missing cookie does.
        EXPECT_EQ(headers, expected) << c.name;
    }
}

// The declared width and height go in as text while the viewBox stays 10 by 10. A drawing can
// therefore claim a huge size in very few bytes, which lets the pixel bound be tested apart from
// the byte bound. The rectangle fills the viewBox with one colour that the pixel check can look
// for.
QByteArray svgOfSize(const char* width, const char* height) {
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"") + width + "\" height=\"" + height +
           "\" viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\" fill=\"#3E7CB1\"/></svg>";
}

TEST(GlimletSvgIcon, a_drawing_over_its_bounds_or_unreadable_is_not_drawn) {
    const qint64 maxBytes = 4096;
    const qint64 maxPixels = 1'000'000;
    QByteArray padded = svgOfSize("16", "16");
    // The spaces go between two tags, so the drawing remains valid and still declares 16 by 16.
    // With 4096 of them added to the markup it exceeds maxBytes, and only the byte bound can
    // refuse it.
    padded.insert(padded.indexOf("<rect"), QByteArray(int(maxBytes), ' '));
    struct Case {
        const char* name;
        QByteArray svg;
        bool drawn;
    };
    // The pixel bound is inclusive: 1000 by 1000 is exactly 1,000,000 and is drawn, while 1001 by
    // 1000 is 1,001,000 and is refused. Refused, broken and empty input all come back as a null
    // image.
    const Case cases[] = {
        {"small square", svgOfSize("16", "16"), true},
        {"wide, fitted into the square", svgOfSize("40", "10"), true},
        {"exactly the pixel bound", svgOfSize("1000", "1000"), true},
        {"declared over the pixel bound", svgOfSize("1001", "1000"), false},
        {"over the byte bound", padded, false},
        {"not SVG", "<svg", false},
        {"empty", QByteArray(), false},
    };
    for (const Case& c : cases) {
        const QImage image = renderGlimletSvgIcon(c.svg, 32, maxBytes, maxPixels);
        EXPECT_EQ(!image.isNull(), c.drawn) << c.name;
        if (c.drawn) {
            // The result is the requested square even for the 40 by 10 drawing. Only the centre is
            // sampled, so empty bands around a wide drawing would not fail the test.
            EXPECT_EQ(image.size(), QSize(32, 32)) << c.name;
            EXPECT_EQ(image.pixelColor(16, 16), QColor(0x3E, 0x7C, 0xB1)) << c.name;
        }
    }
}

/// The favicon over the real picture cache and a loopback server.
struct FaviconWindow : test::MediaBubbleWindow {
    explicit FaviconWindow(std::vector<Override> overrides = {}) : test::MediaBubbleWindow(std::move(overrides)) {}
    GlimletFavicon* favicon(const QString& url, const QString& iconUrl) {
        auto* widget = add(new GlimletFavicon(container, url, iconUrl, 32, 24));
        // Rendering now rather than on a later frame lets a test read source() and shown() as soon
        // as the widget is returned.
        widget->renderNow();
        return widget;
    }
};

/// The favicon over the real picture cache on a fake file cache, which serves `files` and records
/// the headers of each request.
struct FakeFilesWindow {
    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<fakes::FakeFileCache> files = std::make_shared<fakes::FakeFileCache>();
    // Must stay above `container`: members are initialised in declaration order, and the
    // container's lambda reads the scheduler, the file cache and these overrides. The lambda moves
    // the entries out, so they are of no use afterwards.
    std::vector<Override> extraOverrides;
    ProviderContainer container{[this] {
        std::vector<Override> overrides = widgetKitOverrides();
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(fileCacheProvider.overrideWithValue(std::shared_ptr<FileCache>(files)));
        for (Override& extra : extraOverrides) overrides.push_back(std::move(extra));
        return overrides;
    }()};
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // The layout belongs to the window and gives it the widgets that add() receives, so resetting
    // the window deletes them all.
    QVBoxLayout* column = new QVBoxLayout(window.get());

    explicit FakeFilesWindow(std::vector<Override> overrides = {}) : extraOverrides(std::move(overrides)) {
        window->resize(600, 400);
        window->show();
    }
    ~FakeFilesWindow() {
        // The window goes first because its widgets were built with a reference to the container;
        // disposing of the container earlier would leave live widgets on a dead one.
        window.reset();
        container.dispose();
    }
    /// Serves `bytes` for `url` from a local file.
    void serve(const QString& url, const QByteArray& bytes) {
        // The number of files served so far is the file name: "0" for the first, "1" for the
        // second. Names stay distinct as long as each address is served once.
        const QString path = dir.filePath(QString::number(files->files.size()));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        files->files.insert(url, path);
    }
    template <typename W>
    W* add(W* widget) {
        // Aligning to the top left keeps the widget at its own size instead of letting the layout
        // stretch it over the 600 by 400 window.
        column->addWidget(widget, 0, Qt::AlignLeft | Qt::AlignTop);
        test::frames(2);
        return widget;
    }
    // By the time this returns, the request has reached the fake cache; the cookie test relies on
    // that when it counts the recorded headers without waiting.
    GlimletFavicon* favicon(const QString& url, const QString& iconUrl) {
        auto* widget = add(new GlimletFavicon(container, url, iconUrl, 32, 24));
        widget->renderNow();
        return widget;
    }
};

TEST(GlimletFaviconWidget, shows_the_picture_a_blank_or_the_glyph) {
    FaviconWindow env;
    env.pictures.insert("/i.png", test::pictureBytes({64, 64}));
    env.pictures.insert("/logo.svg", svgOfSize("24", "24"));
    // A short file declaring 10,000,000,000 pixels: it arrives without trouble and is then refused
    // for its size, so its widget ends at the fallback.
    env.pictures.insert("/huge.svg", svgOfSize("100000", "100000"));
    // The server never answers this path, which holds its widget in the loading state for the
    // whole test.
    env.silent.insert("/slow.png");

    auto* picture = env.favicon(QString(), QStringLiteral(" %1/i.png ").arg(env.origin));
    auto* svg = env.favicon(QString(), env.origin + QStringLiteral("/logo.svg"));
    auto* hugeSvg = env.favicon(QString(), env.origin + QStringLiteral("/huge.svg"));
    // A relative icon address is ignored, so the widget asks for /favicon.ico on the page's
    // origin. The server was given no such picture, and the widget ends at the fallback.
    auto* guessed = env.favicon(env.origin + QStringLiteral("/app/page"), QStringLiteral("icon.png"));
    auto* pending = env.favicon(QString(), env.origin + QStringLiteral("/slow.png"));
    auto* none = env.favicon(QStringLiteral("mailto:someone"), QString());

    EXPECT_EQ(pending->shown(), GlimletFavicon::Shown::blank) << "a known icon loads behind a blank square";
    EXPECT_EQ(guessed->source(), env.origin + QStringLiteral("/favicon.ico"));
    EXPECT_EQ(none->source(), QString());
    // With no address to load there is nothing to wait for, so the fallback shows at once and not
    // the blank.
    EXPECT_EQ(none->shown(), GlimletFavicon::Shown::fallback);

    // One wait covers the four icons that settle. The pending one is left out, since it never
    // does, and is checked afterwards to be still blank while the others have finished.
    ASSERT_TRUE(test::waitUntil([&] {
        return picture->shown() == GlimletFavicon::Shown::picture && svg->shown() == GlimletFavicon::Shown::picture &&
               guessed->shown() == GlimletFavicon::Shown::fallback && hugeSvg->shown() == GlimletFavicon::Shown::fallback;
    }));
    EXPECT_EQ(pending->shown(), GlimletFavicon::Shown::blank);
    // Without this check the loop below would pass on an empty list and prove nothing.
    EXPECT_FALSE(env.server.requests().isEmpty());
    for (const test::CannedRequest& request : env.server.requests())
        EXPECT_TRUE(request.header("Cookie").isEmpty()) << request.target.toStdString();

    for (GlimletFavicon* shown : {picture, svg}) {
        // The target is compared, not the current value, because the fade may still be running.
        // Jumping to the end then keeps half-transparent icons out of the snapshot.
        EXPECT_EQ(shown->fade().target().toReal(), 1.0) << "a fetched picture fades in";
        shown->fade().jumpTo(1.0);
    }
    test::saveSnapshot(*env.window, QStringLiteral("glimlet_favicon_states"));
}

/// Session tokens holding `token`, in a file store under `folder`.
std::shared_ptr<SessionTokens> tokensHolding(const QString& folder, std::shared_ptr<FakeScheduler> scheduler,
                                             const QString& token) {
    auto preferences = std::make_shared<Preferences>(folder + QStringLiteral("/preferences.json"), *scheduler);
    SecureStore::Options options;
    // The file backend keeps the secret in the test's own folder, away from the system's
    // credential store.
    options.backend = SecretBackendKind::file;
    options.filePath = folder + QStringLiteral("/secrets.json");
    auto store = std::make_shared<SecureStore>(preferences, scheduler, options);
    auto tokens = std::make_shared<SessionTokens>(store);
    // The write is driven to its end on the fake clock, so the token is already stored when the
    // caller gets the object.
    runTaskOnFakeTime(tokens->setAccessToken(token), *scheduler);
    return tokens;
}

TEST(GlimletFaviconWidget, the_cookie_goes_only_to_opened_hosts_and_the_token_is_read_only_then) {
    const QString glimletIcon = QStringLiteral("https://app-abc.apps.glimlet.example/icon.svg");
    // The provider's lambda captures this counter and `tokens` by reference, so both are declared
    // before the windows and outlive their containers.
    int tokenReads = 0;
    std::shared_ptr<SessionTokens> tokens;
    const auto overridesWith = [&](QSet<QString> opened) {
        return std::vector<Override>{
            openedGlimletHostsProvider.overrideWithValue(std::move(opened)),
            sessionTokensProvider.overrideWith([&](Ref&) {
                ++tokenReads;
                return tokens;
            }),
        };
    };
    FakeFilesWindow closed(overridesWith({}));
    // The token can be set only now because its files live in the folder of the window just built.
    // That works since the provider's lambda looks at `tokens` when it is first asked, not when
    // the override is made.
    tokens = tokensHolding(closed.dir.path(), closed.scheduler, QStringLiteral("tok-9"));
    closed.favicon(QString(), glimletIcon);
    ASSERT_EQ(closed.files->requestedHeaders.size(), 1);
    EXPECT_TRUE(closed.files->requestedHeaders.front().isEmpty()) << "no host is opened yet";
    EXPECT_EQ(tokenReads, 0) << "without an opened host the token is not even read";

    FakeFilesWindow opened(overridesWith({QStringLiteral("app-abc.apps.glimlet.example")}));
    auto* withCookie = opened.favicon(QString(), glimletIcon);
    auto* elsewhere = opened.favicon(QString(), QStringLiteral("https://app-zzz.apps.glimlet.example/icon.svg"));
    auto* plain = opened.favicon(QString(), QStringLiteral("http://app-abc.apps.glimlet.example/icon.svg"));
    EXPECT_EQ(withCookie->requestHeaders().value(QStringLiteral("Cookie")), QStringLiteral("access_token=tok-9"));
    EXPECT_TRUE(elsewhere->requestHeaders().isEmpty());
    EXPECT_TRUE(plain->requestHeaders().isEmpty());
    // Requests are recorded in the order the icons were created: the opened host, the host nobody
    // opened, then plain http. The indexes below depend on that order.
    ASSERT_EQ(opened.files->requestedHeaders.size(), 3);
    EXPECT_EQ(opened.files->requestedHeaders[0].value(QStringLiteral("Cookie")), QStringLiteral("access_token=tok-9"))
        << "the cookie reaches the request";
    EXPECT_TRUE(opened.files->requestedHeaders[1].isEmpty());
    EXPECT_TRUE(opened.files->requestedHeaders[2].isEmpty());
}

TEST(GlimletTile, named_by_the_identity_else_its_own_name_unless_that_is_the_host) {
    // Answers by address: one containing "app-known" gets an identity, and others get an empty
    // one, which makes the tile fall back to its entry. The spaces around the name must be trimmed
    // before it is shown.
    FakeFilesWindow env({glimletIdentityProvider.overrideWith([](Ref&, const QString& url) {
        return url.contains(QLatin1String("app-known"))
                   ? GlimletIdentity{QStringLiteral(" Planner "), QStringLiteral("https://cdn.example/p.png")}
                   : GlimletIdentity{};
    })});
    struct Case {
        const char* name;
        GlimletEntry entry;
        const char* shownName;
        const char* iconSource;
    };
    // The name comes from the identity, then from the entry unless it merely repeats the host,
    // then from the host's first label: "APP-A.apps.glimlet.example" is shown as "app-a". The icon
    // comes from the identity, the entry's icon address or the page's favicon, and the source is
    // empty when none of them gives one.
    const Case cases[] = {
        {"the identity's name and icon", {"app-known.apps.glimlet.example", "Old name", "", "https://app-known.apps.glimlet.example/x"},
         "Planner", "https://cdn.example/p.png"},
        {"its own name", {"app-a.apps.glimlet.example", "  Digest ", "", "https://app-a.apps.glimlet.example/x"}, "Digest",
         "https://app-a.apps.glimlet.example/favicon.ico"},
        {"a name equal to the host in another case", {"app-a.apps.glimlet.example", "APP-A.apps.glimlet.example", "", ""},
         "app-a", ""},
        {"the entry's icon address", {"app-b.apps.glimlet.example", "", "https://cdn.example/b.png", "https://app-b.apps.glimlet.example/"},
         "app-b", "https://cdn.example/b.png"},
    };
    for (const Case& c : cases) {
        auto* tile = env.add(new GlimletTile(env.container, c.entry, {.background = QColor(Qt::white)}));
        tile->renderNow();
        // The favicon is a widget of its own, so rendering the tile doesn't replace rendering it.
        // It comes second, after the tile has had its chance to settle the addresses.
        tile->favicon()->renderNow();
        EXPECT_EQ(tile->shownName(), QString::fromUtf8(c.shownName)) << c.name;
        EXPECT_EQ(tile->accessibleName(), QString::fromUtf8(c.shownName)) << c.name;
        EXPECT_EQ(tile->favicon()->source(), QString::fromUtf8(c.iconSource)) << c.name;
    }
}

TEST(GlimletTile, a_click_taps_and_a_held_press_long_presses) {
    FakeFilesWindow env;
    int taps = 0;
    int holds = 0;
    auto* tile = env.add(new GlimletTile(env.container, {"app-a.apps.glimlet.example", "Digest", "", ""},
                                         {.background = QColor(Qt::white), .onTap = [&] { ++taps; },
                                          .onLongPress = [&] { ++holds; }}));
    // The presses go to the InkResponse inside the tile, the widget that handles them, so its own
    // centre is the point to aim at.
    auto* target = tile->findChild<InkResponse*>();
    ASSERT_NE(target, nullptr);
    const QPoint centre = target->rect().center();
    QTest::mouseClick(target, Qt::LeftButton, {}, centre);
    EXPECT_EQ(taps, 1);
    QTest::mousePress(target, Qt::LeftButton, {}, centre);
    // Moving the fake clock by 500 ms while the button is down sets off the long press without any
    // real waiting.
    env.scheduler->advance(500ms);
    QTest::mouseRelease(target, Qt::LeftButton, {}, centre);
    EXPECT_EQ(holds, 1);
    EXPECT_EQ(taps, 1) << "the release after a long press does not tap";
}

TEST(GlimletLook, gallery_tiles_and_education_in_light_and_dark_english_and_chinese) {
    // Pictures show at once rather than halfway through their fade-in.
    motion::setReducedMotion(true);
    for (const bool dark : {false, true}) {
        for (const char* locale : {"en", "zh"}) {
            // Declared before the window so that the widgets are built in this look and are gone
            // before it is lifted.
            test::LookScope look(dark, locale);
            FakeFilesWindow env;
            env.serve(QStringLiteral("https://cdn.example/i.png"), test::pictureBytes({64, 64}));
            auto* page = new QWidget;
            fillWithPaletteRole(page, &AppPalette::canvas);
            page->setAutoFillBackground(true);
            auto* column = new QVBoxLayout(page);
            auto* tiles = new QHBoxLayout;
            const bool zh = QByteArray(locale) == "zh";
            const QColor surface = ThemeContext::instance().palette().surface;
            tiles->addWidget(new GlimletTile(env.container,
                                             {"app-a.apps.glimlet.example", zh ? "每日摘要" : "Daily digest",
                                              "https://cdn.example/i.png", ""},
                                             {.background = surface, .raised = true}));
            tiles->addWidget(new GlimletTile(env.container,
                                             {"app-b.apps.glimlet.example", zh ? "一个名字特别长的小工具" : "A tool with a long name",
                                              "", "mailto:x"},
                                             {.background = surface, .highlighted = true, .showBadge = true}));
            column->addLayout(tiles);
            column->addWidget(new GlimletEducation);
            page->setFixedWidth(480);
            env.add(page);
            // One picture is enough to wait for, because the second tile has a mailto address and
            // can only show its fallback. The result isn't asserted, so a timeout still leads to a
            // snapshot.
            test::waitUntil([&] {
                const auto icons = page->findChildren<GlimletFavicon*>();
                return std::any_of(icons.begin(), icons.end(),
                                   [](auto* f) { return f->shown() == GlimletFavicon::Shown::picture; });
            });
            test::frames(3);
            test::saveSnapshot(*page, QStringLiteral("glimlet_tiles_%1_%2").arg(dark ? "dark" : "light", locale));
        }
    }
    motion::setReducedMotion(false);
}

}  // namespace
}  // namespace ostrel
