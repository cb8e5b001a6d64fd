// The composer glyphs against golden images at 24 and 16 px (the ring at 0 and 1 beside them),
// compared with a tolerance for anti-aliasing, and the indeterminate ring's turn and its jump to
// the top once a fraction arrives. OSTREL_WRITE_GOLDEN=1 rewrites the goldens.
#include "app/features/chat/presentation/composer_glyphs.h"
#include "tests/support/ui_helpers.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace ostrel {
namespace {

QString glyphGoldenPath(const QString& name) {
    return QStringLiteral(OSTREL_TESTS_DIR "/features/chat/presentation/golden/") + name;
}

const QColor kGlyphInk(0x1A, 0x1A, 0x18);
const QColor kRingTrack(0xC8, 0xC4, 0xBC);
const QColor kRingArc(0xFF, 0x81, 0x2A);

/// Every glyph widget at `size` side by side, then (at 24 only) the ring at 0 and at 1.
QImage renderGlyphStrip(int size, bool withRings) {
    std::vector<std::unique_ptr<QWidget>> cells;
    for (ComposerGlyphKind kind : {ComposerGlyphKind::bolt, ComposerGlyphKind::emoji, ComposerGlyphKind::plus,
                                   ComposerGlyphKind::screenshot, ComposerGlyphKind::image, ComposerGlyphKind::file})
        cells.push_back(std::make_unique<ComposerGlyph>(kind, size, kGlyphInk));
    if (withRings) {
        cells.push_back(std::make_unique<ComposerZipProgressGlyph>(size, kRingArc, kRingTrack, 0.0));
        cells.push_back(std::make_unique<ComposerZipProgressGlyph>(size, kRingArc, kRingTrack, 1.0));
    }
    int width = 0;
    for (const auto& cell : cells) width += cell->sizeHint().width();
    QImage strip(width, size, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::white);
    int x = 0;
    for (const auto& cell : cells) {
        cell->resize(cell->sizeHint());
        cell->render(&strip, QPoint(x, 0), QRegion(), QWidget::DrawChildren);
        x += cell->sizeHint().width();
    }
    return strip;
}

TEST(ComposerGlyphsTest, glyphs_and_ring_match_their_goldens) {
    struct Case {
        int size;
        bool withRings;
        const char* golden;
    };
    for (const Case& c : {Case{24, true, "composer_glyphs_24.png"}, Case{16, false, "composer_glyphs_16.png"}}) {
        const QImage actual = renderGlyphStrip(c.size, c.withRings);
        const QString path = glyphGoldenPath(QString::fromUtf8(c.golden));
        if (qEnvironmentVariableIsSet("OSTREL_WRITE_GOLDEN")) ASSERT_TRUE(actual.save(path));
        const QImage expected(path);
        ASSERT_FALSE(expected.isNull()) << "missing golden " << c.golden;
        const int differing = test::differingPixels(actual, expected.convertToFormat(actual.format()));
        ASSERT_GE(differing, 0) << c.golden << " has another size";
        // Room for anti-aliasing to shift; a missing dot (eye, sun) already changes more pixels.
        EXPECT_LE(differing, 2) << c.golden;
    }
}

/// The 24 px ring painted four times enlarged; whether the arc colour shows at a point of the
/// ring's circle given by its angle in turns clockwise from the top.
struct RingProbe {
    QImage image{96, 96, QImage::Format_ARGB32_Premultiplied};
    void paint(ComposerZipProgressGlyph& glyph) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.scale(4, 4);
        glyph.render(&painter);
    }
    bool arcAt(qreal turns) const {
        const qreal radius = 0.38 * 96;
        const qreal angle = turns * 2 * M_PI;
        const QColor pixel = image.pixelColor(qRound(48 + radius * std::sin(angle)), qRound(48 - radius * std::cos(angle)));
        return pixel.blue() < 120;
    }
};

TEST(ComposerGlyphsTest, the_unknown_total_circles_a_quarter_arc_then_a_fraction_starts_at_the_top) {
    ComposerZipProgressGlyph glyph(24, kRingArc, kRingTrack, std::nullopt);
    RingProbe probe;
    glyph.spin().setCurrentTime(0);
    probe.paint(glyph);
    EXPECT_TRUE(probe.arcAt(0.125));
    EXPECT_FALSE(probe.arcAt(0.625));

    glyph.spin().setCurrentTime(500);  // half a turn on: the quarter runs from the bottom to the left
    probe.paint(glyph);
    EXPECT_TRUE(probe.arcAt(0.625));
    EXPECT_FALSE(probe.arcAt(0.125));

    glyph.setFraction(0.25);
    EXPECT_EQ(glyph.spin().state(), QAbstractAnimation::Stopped);
    probe.paint(glyph);
    EXPECT_TRUE(probe.arcAt(0.125)) << "back at the top";
    EXPECT_FALSE(probe.arcAt(0.625));
    EXPECT_FALSE(probe.arcAt(0.375));
}

}  // namespace
}  // namespace ostrel
