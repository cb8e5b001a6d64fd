// The forward shape glyphs against golden images, the holes their layers clear (which must not
// reach what lies beneath), the label fitted to the page, the icon theme's ink, and the badge's
// cross-fade between shapes. OSTREL_WRITE_GOLDEN=1 rewrites the goldens.
#include "app/features/chat/presentation/room/forward_shape_badge.h"
#include "app/framework/widgets/motion.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>

namespace ostrel {
namespace {

const QColor kBadgeTestBackdrop(0xE0, 0x20, 0x20);

QString badgeGoldenPath(const QString& name) {
    return QStringLiteral(OSTREL_TESTS_DIR "/features/chat/presentation/room/golden/") + name;
}

using GlyphPainter = std::function<void(QPainter&, const QColor&, qreal)>;

const std::array<GlyphPainter, 4> kForwardGlyphPainters{
    [](QPainter& p, const QColor& c, qreal size) { paintMdGlyph(p, c, size); },
    [](QPainter& p, const QColor& c, qreal size) { paintMdGlyph(p, c, size, QStringLiteral("zip")); },
    [](QPainter& p, const QColor& c, qreal size) { paintMdWithClipGlyph(p, c, size); },
    [](QPainter& p, const QColor& c, qreal size) { paintAttachmentStackGlyph(p, c, size); },
};

/// The four glyphs side by side in black on white, each in a size × size cell.
QImage renderForwardGlyphStrip(int size) {
    QImage strip(size * 4, size, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::white);
    QPainter painter(&strip);
    for (int i = 0; i < 4; ++i) {
        painter.save();
        painter.translate(i * size, 0);
        kForwardGlyphPainters[i](painter, Qt::black, size);
        painter.restore();
    }
    return strip;
}

int differingBadgePixels(const QImage& actual, const QImage& expected) {
    if (actual.size() != expected.size()) return -1;
    int differing = 0;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            const int delta = std::max({std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)),
                                        std::abs(qBlue(a) - qBlue(e))});
            if (delta > 40) ++differing;
        }
    return differing;
}

TEST(ForwardShapeBadgeTest, glyphs_match_their_goldens) {
    for (int size : {20, 48}) {
        const QImage actual = renderForwardGlyphStrip(size);
        const QString name = QStringLiteral("forward_glyphs_%1.png").arg(size);
        const QString path = badgeGoldenPath(name);
        if (qEnvironmentVariableIsSet("OSTREL_WRITE_GOLDEN")) ASSERT_TRUE(actual.save(path));
        const QImage expected(path);
        ASSERT_FALSE(expected.isNull()) << "missing golden " << name.toStdString();
        const int differing = differingBadgePixels(actual, expected.convertToFormat(actual.format()));
        ASSERT_GE(differing, 0) << name.toStdString() << " has another size";
        // Room for anti-aliasing to shift; a hole not cleared or a missing label changes far more.
        EXPECT_LE(differing, 3) << name.toStdString();
    }
}

/// One glyph painted 10 times enlarged (240 px, 10 px per grid unit) in black over a red backdrop.
struct GlyphProbe {
    QImage image{240, 240, QImage::Format_ARGB32_Premultiplied};
    explicit GlyphProbe(const GlyphPainter& paint, const QColor& backdrop = kBadgeTestBackdrop) {
        image.fill(backdrop);
        QPainter painter(&image);
        painter.scale(10, 10);
        paint(painter, Qt::black, 24);
    }
    QColor at(qreal unitX, qreal unitY) const { return image.pixelColor(qRound(unitX * 10), qRound(unitY * 10)); }
    bool inked(qreal unitX, qreal unitY) const { return at(unitX, unitY).red() < 60; }
    bool backdrop(qreal unitX, qreal unitY) const { return at(unitX, unitY) == kBadgeTestBackdrop; }
};

TEST(ForwardShapeBadgeTest, the_cleared_holes_erase_only_the_glyph_beneath_them) {
    // The shrunk page's right edge runs at x = 19 × 0.86 − 1.6 = 14.74 units: drawn above the
    // clip's circle, cleared inside it, and the backdrop shows through the hole untouched.
    const GlyphProbe clip(kForwardGlyphPainters[2]);
    EXPECT_TRUE(clip.inked(14.74, 8));
    EXPECT_TRUE(clip.backdrop(14.74, 13.5));
    const GlyphProbe page(kForwardGlyphPainters[0]);
    EXPECT_TRUE(page.inked(19, 15)) << "the unshrunk page has its edge where the clip glyph's is cleared";

    // The back card's left edge (x = 8) shows above the front card and ends at the outer edge of
    // the front card's outline; inside the front card only the backdrop remains.
    const GlyphProbe stack(kForwardGlyphPainters[3]);
    EXPECT_TRUE(stack.inked(8, 6));
    EXPECT_TRUE(stack.backdrop(8, 12));
    EXPECT_TRUE(stack.inked(3, 12)) << "the front card's own outline";
    EXPECT_TRUE(stack.inked(21, 9)) << "the back card's outline beside the front card";
}

/// The horizontal extent of the label's ink, in grid units, between the page's side strokes.
std::pair<qreal, qreal> labelInkExtent(const GlyphProbe& probe) {
    int left = 240, right = -1;
    for (int y = 125; y <= 176; ++y)
        for (int x = 62; x <= 178; ++x)
            if (probe.image.pixelColor(x, y).red() < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left / 10.0, (right + 1) / 10.0};
}

TEST(ForwardShapeBadgeTest, labels_fit_ten_units_centred_on_the_page) {
    for (const char* label : {"md", "zip", "wordmark"}) {
        const GlyphProbe probe([label](QPainter& p, const QColor& c, qreal size) {
            paintMdGlyph(p, c, size, QString::fromLatin1(label));
        });
        const auto [left, right] = labelInkExtent(probe);
        EXPECT_LE(right - left, 10.05) << label;
        EXPECT_GE(right - left, 4.0) << label;
        EXPECT_NEAR((left + right) / 2, 12, 0.6) << label;
    }
    // A long label is shrunk to the full ten units rather than clipped or overflowing.
    const GlyphProbe wide([](QPainter& p, const QColor& c, qreal size) { paintMdGlyph(p, c, size, QStringLiteral("wordmark")); });
    const auto [left, right] = labelInkExtent(wide);
    EXPECT_GE(right - left, 9.0);
}

TEST(ForwardShapeBadgeTest, the_ink_follows_the_icon_theme_and_is_black_outside_one) {
    struct Case {
        GlyphIconTheme theme;
        QColor ink;
    };
    QColor halfBlue(0x20, 0x40, 0xC0);
    halfBlue.setAlphaF(0.5);
    for (const Case& c : {Case{{}, QColor(Qt::black)},
                          Case{{.color = QColor(0x20, 0x40, 0xC0), .opacity = 0.5}, halfBlue},
                          Case{{.color = QColor(0x20, 0x40, 0xC0, 0x40), .opacity = std::nullopt}, QColor(0x20, 0x40, 0xC0)}}) {
        EXPECT_EQ(c.theme.ink(), c.ink);
    }

    // Drawn at half opacity: a solid part of the fold is half covered.
    ZipFileIcon icon(240);
    icon.setIconTheme({.color = Qt::black, .opacity = 0.5});
    QImage image(240, 240, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    icon.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_NEAR(qAlpha(image.pixel(145, 75)), 128, 30);
}

TEST(ForwardShapeBadgeTest, a_new_shape_cross_fades_and_single_keeps_an_empty_box) {
    ForwardShapeBadge badge(BatchForwardShape::single, 20);
    EXPECT_EQ(badge.size(), QSize(20, 20));
    EXPECT_EQ(badge.glyph(), nullptr);

    badge.setShape(BatchForwardShape::markdown);
    ASSERT_TRUE(badge.switcher()->transition());
    badge.switcher()->transition()->setCurrentTime(ForwardShapeBadge::kFadeMs);
    ASSERT_TRUE(badge.glyph());
    EXPECT_EQ(badge.glyph()->glyph(), ForwardGlyph::mdPage);

    badge.setShape(BatchForwardShape::zipped);
    QVariantAnimation* fade = badge.switcher()->transition();
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->duration(), ForwardShapeBadge::kFadeMs);
    fade->setCurrentTime(ForwardShapeBadge::kFadeMs / 2);
    // Half way both pages are there, the leaving "md" and the arriving "zip".
    QList<ForwardGlyph> shown;
    for (ForwardGlyphIcon* icon : badge.findChildren<ForwardGlyphIcon*>()) shown << icon->glyph();
    EXPECT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown.contains(ForwardGlyph::mdPage));
    EXPECT_TRUE(shown.contains(ForwardGlyph::zipPage));
    fade->setCurrentTime(ForwardShapeBadge::kFadeMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(badge.findChildren<ForwardGlyphIcon*>().size(), 1);
    EXPECT_EQ(badge.glyph()->glyph(), ForwardGlyph::zipPage);
}

}  // namespace
}  // namespace ostrel
