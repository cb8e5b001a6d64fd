// The product's brand and identity widgets: bitmap marks keyed to one ink, illustrations taking
// the theme's neutral, the presence forms, and what they look like.
#include "app/core/models/presence.h"
#include "app/core/providers/presence_registry.h"
#include "app/core/theme/kit_colors.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/framework/state/providers.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Checks how a bitmap's brightness becomes the opacity of a single ink, then which file names
// count as tintable.
TEST(BrandMarkTest, bitmaps_are_ink_keyed_by_luminance_and_only_a_lower_case_svg_is_tinted) {
    const QColor ink = QColor::fromRgb(0x20, 0x60, 0xA0);
    struct Case {
        const char* name;
        QColor source;
        int alpha;
    } cases[] = {
        {"white vanishes", QColor(255, 255, 255), 0},
        {"black becomes opaque ink", QColor(0, 0, 0), 255},
        {"mid grey is half ink", QColor(128, 128, 128), 127},
        // The source alpha is ignored: a transparent black pixel still becomes opaque ink.
        {"source alpha ignored", QColor(0, 0, 0, 0), 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage pixel(1, 1, QImage::Format_ARGB32);
        pixel.setPixelColor(0, 0, c.source);
        // Darkness becomes alpha: 255 minus the luminance, so a grey of 128 leaves 127.
        const QColor keyed = inkKeyed(pixel, ink).pixelColor(0, 0);
        EXPECT_EQ(keyed.alpha(), c.alpha);
        // A fully transparent pixel has no visible hue, so its colour is not checked.
        // QColor::rgb() reports an opaque value, which lets the half-transparent case compare
        // equal to the ink.
        if (c.alpha > 0) EXPECT_EQ(keyed.rgb(), ink.rgb());
    }

    TempRoots roots;
    const QString upper = roots.path() + QStringLiteral("/logo.SVG");
    // The test writes neither file, so the answer depends on the path alone, and the suffix is
    // matched with its case.
    EXPECT_FALSE(BrandMark(upper, 24, ink).isTinted());
    EXPECT_TRUE(BrandMark(roots.path() + QStringLiteral("/logo.svg"), 24, ink).isTinted());
}

// The accepted spellings all mean the same opaque colour, 0xD6, 0xD2, 0xCC being 214, 210, 204. A
// partial alpha, or a blue one step higher, must be left as authored.
TEST(ThemedSvgIllustrationTest, only_the_opaque_authored_neutral_takes_the_theme_neutral) {
    const QColor neutral = QColor::fromRgb(0x4A453E);
    const QColor accent = QColor::fromRgb(0xFF812A);
    struct Case {
        const char* authored;
        bool replaced;
    } cases[] = {
        {"#D6D2CC", true},
        {"#d6d2cc", true},
        {"#D6D2CCFF", true},
        {"rgb(214, 210, 204)", true},
        {"rgba(214,210,204,1)", true},
        {"#D6D2CC80", false},
        {"rgba(214, 210, 204, 0.5)", false},
        {"#D6D2CD", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authored);
        // The stroke is there in every case, so the accent replacement is checked even where the
        // neutral must stay.
        const QByteArray svg = QByteArray("<rect fill=\"") + c.authored + "\" stroke=\"currentColor\"/>";
        const QString themed = QString::fromUtf8(themeIllustrationSvg(svg, neutral, accent));
        EXPECT_EQ(themed.contains(neutral.name()), c.replaced) << themed.toStdString();
        EXPECT_TRUE(themed.contains(QStringLiteral("stroke=\"") + accent.name())) << themed.toStdString();
    }
    // Ties the palette's constant to the literal used in the cases; if the constant changes, the
    // cases above have to change with it.
    EXPECT_EQ(KitColors::illustrationNeutral().name(), "#d6d2cc");
}

// Three indicators are built before the first update, so they have to follow changes and not
// merely read the state once. The getters are read straight after an update, with no frames run in
// between.
TEST(PresenceIndicatorTest, shows_online_last_seen_or_nothing_and_the_dot_follows) {
    ProviderContainer container;
    const QString user = QStringLiteral("usr_presence");
    PresenceIndicator label(container, user, false);
    PresenceIndicator dot(container, user, true, 7);
    // An empty user id stands for nobody: even in dot form it must take no space, which the last
    // check confirms.
    PresenceIndicator nobody(container, QString(), true, 7);
    const AppPalette palette = ThemeContext::instance().palette();
    // The notifier belongs to the container, so this reference is valid only as long as the
    // container lives.
    PresenceNotifier& presence = container.read(presenceProvider(user));

    // Offline with no known time: the text form collapses to nothing, while the dot stays and
    // turns to the muted colour.
    presence.applyFromServer(Presence{.online = false, .lastSeenAt = std::nullopt});
    EXPECT_TRUE(label.labelText().isEmpty());
    EXPECT_EQ(label.sizeHint(), QSize(0, 0));
    EXPECT_EQ(dot.dotColour(), palette.textTertiary);

    presence.applyFromServer(Presence{.online = true, .lastSeenAt = std::nullopt});
    EXPECT_EQ(label.labelText(), "Online");
    EXPECT_EQ(dot.dotColour(), palette.accent);

    // 3,600,000 ms is one hour ago. Just the prefix is compared, because the rest of the text
    // depends on the current time.
    presence.applyFromServer(Presence{.online = false, .lastSeenAt = QDateTime::currentMSecsSinceEpoch() - 3'600'000});
    EXPECT_TRUE(label.labelText().startsWith("Last seen ")) << label.labelText().toStdString();
    EXPECT_EQ(nobody.sizeHint(), QSize(0, 0));
}

TEST(BrandWidgetsLookTest, gallery_the_identity_block_badge_bubble_and_hero_in_every_look) {
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        auto canvas = makeKitCanvas();
        auto* layout = new QVBoxLayout(canvas.get());
        layout->addWidget(new AppIdentityBlock(QStringLiteral("A new messenger built for you and your Agents")));
        auto* row = new QHBoxLayout;
        row->addWidget(new AgentBadge(QStringLiteral("Agent")));
        row->addWidget(new EncryptedSampleBubble);
        row->addWidget(new LocalAgentsHeroIllustration);
        layout->addLayout(row);
        // The canvas gets a set size instead of its natural one, so the snapshots of the different
        // looks share the same dimensions.
        canvas->resize(460, 400);
        canvas->show();
        // Lets layout and painting happen before the picture is taken.
        frames(2);
        EXPECT_FALSE(saveSnapshot(*canvas, QStringLiteral("brand_widgets_") + QString::fromLatin1(look.suffix)).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel::test
