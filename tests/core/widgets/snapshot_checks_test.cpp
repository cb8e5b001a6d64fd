// The checks behind every screenshot and golden image of the tests: a blank snapshot fails the
// test that took it, and a golden comparison fails on a missing golden, another size or a change
// beyond its slack, leaving what was drawn beside the other snapshots.
#include "tests/support/ui_helpers.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// A widget that paints one flat colour, or nothing at all, over its whole area.
class SnapshotFlatWidget : public QWidget {
public:
    // Without this attribute Qt could put the palette's background behind the paint event, and a
    // widget told to paint nothing would still show a colour.
    explicit SnapshotFlatWidget(QColor fill) : m_fill(fill) { setAttribute(Qt::WA_TranslucentBackground); }

protected:
    void paintEvent(QPaintEvent*) override {
        // A default-made QColor is invalid, and that is how a case asks for nothing to be painted.
        // The temporary painter ends with this statement, so it is closed before the paint event
        // returns.
        if (m_fill.isValid()) QPainter(this).fillRect(rect(), m_fill);
    }

private:
    QColor m_fill;
};

TEST(SnapshotChecks, a_blank_snapshot_fails_the_test_and_writes_nothing) {
    struct Case {
        const char* name;
        QColor fill;
        QSize size;
        const char* fault;
    };
    // The first two cases have an area and must be called blank, though one is opaque and the
    // other transparent. The last has a valid colour but zero size, so it needs a message of its
    // own.
    const Case cases[] = {
        {"one background colour", QColor(0xF4, 0xF2, 0xEE), {120, 40}, "blank"},
        {"nothing painted at all", QColor(), {120, 40}, "blank"},
        {"no area to draw on", QColor(Qt::white), {0, 0}, "nothing was drawn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnapshotFlatWidget widget(c.fill);
        widget.resize(c.size);
        const QString file = QDir(snapshotFolder()).filePath(QStringLiteral("snapshot_check_blank.png"));
        // A file left by an earlier run would make the check for a missing file fail, so it goes
        // first.
        QFile::remove(file);
        // The starting text is not empty, so an empty path afterwards proves that saveSnapshot
        // returned one and that the assignment ran.
        QString path = QStringLiteral("not called");
        // The macro catches the failure that saveSnapshot reports and passes when there is exactly
        // one, non-fatal, with the expected text in it. Without it the expected failure would fail
        // this test too.
        EXPECT_NONFATAL_FAILURE(path = saveSnapshot(widget, QStringLiteral("snapshot_check_blank")), c.fault);
        EXPECT_TRUE(path.isEmpty());
        EXPECT_FALSE(QFile::exists(file));
    }
}

TEST(SnapshotChecks, a_snapshot_with_text_on_it_is_written) {
    QLabel label(QStringLiteral("Saved"));
    label.setAutoFillBackground(true);
    label.resize(120, 40);
    const QString path = saveSnapshot(label, QStringLiteral("snapshot_check_text"));
    // An empty path means that nothing was saved, so the test stops here instead of loading an
    // image from no file.
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QImage(path).size(), QSize(120, 40));
}

TEST(SnapshotChecks, an_image_is_blank_when_nothing_stands_out_from_its_background) {
    // Left out, draw is an empty std::function, and calling that would throw, hence the test
    // before the call. A sheet without it is just the fill.
    const auto sheet = [](QColor fill, const std::function<void(QPainter&)>& draw = {}) {
        QImage image(60, 40, QImage::Format_ARGB32);
        image.fill(fill);
        QPainter painter(&image);
        if (draw) draw(painter);
        return image;
    };
    const QColor paper(0xF4, 0xF2, 0xEE);
    struct Case {
        const char* name;
        QImage image;
        bool blank;
    };
    const Case cases[] = {
        {"no image", QImage(), true},
        {"one flat colour", sheet(paper), true},
        {"a hairline frame in a faint shade", sheet(paper, [](QPainter& p) {
             // The frame is 23, 24 and 26 levels darker than the paper in red, green and blue. It
             // runs along the outermost pixels of the 60 by 40 sheet, 196 of them, and still
             // counts as blank: a bare border is no content.
             p.setPen(QColor(0xDD, 0xDA, 0xD4));
             p.drawRect(0, 0, 59, 39);
         }), true},
        {"transparent pixels of differing channels", [] {
             QImage image(60, 40, QImage::Format_ARGB32);
             image.fill(Qt::transparent);
             // Thirty pixels get full red at zero alpha. Their raw values differ from the rest but
             // nothing of them can be seen, so a comparison must not take them for content. The
             // format is not premultiplied, which lets the red survive beside the zero alpha.
             for (int x = 0; x < 30; ++x) image.setPixel(x, 20, qRgba(255, 0, 0, 0));
             return image;
         }(), true},
        {"one dark stroke", sheet(paper, [](QPainter& p) { p.setPen(Qt::black); p.drawLine(10, 20, 14, 20); }), false},
        {"a shape on nothing", sheet(Qt::transparent, [](QPainter& p) { p.fillRect(QRect(20, 10, 8, 8), Qt::white); }), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!blankImageFault(c.image).isEmpty(), c.blank) << c.name;
}

TEST(SnapshotChecks, a_golden_comparison_fails_beyond_its_slack_and_keeps_what_was_drawn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage golden(40, 20, QImage::Format_ARGB32_Premultiplied);
    golden.fill(Qt::white);
    // The painter is a temporary, so it has finished with the image before the save below.
    QPainter(&golden).fillRect(QRect(4, 4, 10, 10), Qt::black);
    const QString goldenPath = dir.filePath(QStringLiteral("snapshot_check_golden.png"));
    ASSERT_TRUE(golden.save(goldenPath));

    // Copies of a QImage share pixels until one is written to, so setPixel on a copy leaves the
    // golden as it was.
    QImage rounded = golden;
    // White is 255 and 0xFD is 253, so this pixel is off by 2 levels and must pass even with a
    // slack of 0.
    rounded.setPixel(30, 10, qRgb(0xFD, 0xFD, 0xFD));  // the rounding of drawing it again is no difference
    QImage shaded = golden;
    // 255 less 240 gives the 15 levels that the failure message below has to name.
    shaded.setPixel(30, 10, qRgb(0xF0, 0xF0, 0xF0));  // but a faint shade is
    QImage twoDots = golden;
    twoDots.setPixel(30, 10, qRgb(0, 0, 0));
    twoDots.setPixel(31, 10, qRgb(0, 0, 0));
    QImage moved(40, 20, QImage::Format_ARGB32_Premultiplied);
    moved.fill(Qt::white);
    // The square covers columns 20 to 29 and the golden's covers 4 to 13. They don't overlap, so
    // 100 pixels turn white and 100 turn black: the 200 in the message.
    QPainter(&moved).fillRect(QRect(20, 4, 10, 10), Qt::black);
    // Copying past the right edge gives a 41st column of transparent pixels, so the drawing
    // differs in size while the shared part is alike.
    const QImage wider = golden.copy(0, 0, 41, 20);

    expectMatchesGolden(golden, goldenPath, 0);
    expectMatchesGolden(rounded, goldenPath, 0);
    EXPECT_NONFATAL_FAILURE(expectMatchesGolden(shaded, goldenPath, 0), "1 pixels differ (at most 0 may) by up to 15 levels");
    // The slack is inclusive: two differing pixels pass with 2 and fail with 1 on the next line.
    expectMatchesGolden(twoDots, goldenPath, 2);
    EXPECT_NONFATAL_FAILURE(expectMatchesGolden(twoDots, goldenPath, 1), "2 pixels differ");
    EXPECT_NONFATAL_FAILURE(expectMatchesGolden(moved, goldenPath, 24), "200 pixels differ");
    // This has to stay the last failing comparison with goldenPath, because the check at the end
    // expects its 41 by 20 drawing in the file kept for that golden.
    EXPECT_NONFATAL_FAILURE(expectMatchesGolden(wider, goldenPath, 24), "drawn 41x20, golden 40x20");
    EXPECT_NONFATAL_FAILURE(expectMatchesGolden(golden, dir.filePath(QStringLiteral("none.png")), 24), "missing golden");

    const QImage drawn(
        QDir(snapshotFolder()).filePath(QStringLiteral("golden_actual_snapshot_check_golden.png")));
    EXPECT_EQ(drawn.size(), QSize(41, 20)) << "the last drawing that failed its golden";
}

/// A small page in a light look: a grey backdrop, a search field's fill, a card with a hairline
/// divider, an avatar circle and a dark label.
QImage lightPage() {
    QImage page(160, 120, QImage::Format_ARGB32_Premultiplied);
    page.fill(QColor(0xF5, 0xF5, 0xF5));
    QPainter p(&page);
    // Antialiasing gives the round shapes blended edge pixels, which the half-pixel case below
    // needs to work on.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xEB, 0xEB, 0xEB));
    p.drawRoundedRect(QRectF(8, 6, 144, 20), 10, 10);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(8, 34, 144, 78), 8, 8);
    // The divider is 144 pixels in one row, 25 levels darker than the card. As the test expects
    // its loss to be seen, the page's slack has to stay below 144.
    p.fillRect(QRect(8, 72, 144, 1), QColor(0xE6, 0xE6, 0xE6));
    p.setBrush(QColor(0xC9, 0xD6, 0xF0));
    p.drawEllipse(QRectF(16, 40, 26, 26));
    p.setBrush(QColor(0x22, 0x22, 0x22));
    p.drawRoundedRect(QRectF(50, 46, 70, 6), 3, 3);
    p.drawRoundedRect(QRectF(16, 84, 100, 6), 3, 3);
    return page;
}

// The changes a regression makes to a page are faint next to text: a golden must see each, while
// what drawing the same page again may change passes.
TEST(SnapshotChecks, a_golden_sees_a_tint_a_lost_divider_or_fill_and_lets_anti_aliasing_noise_pass) {
    const QImage golden = lightPage();
    struct Case {
        const char* name;
        std::function<void(QImage&)> change;
        bool matches;
    };
    const auto paint = [](QImage& image, const std::function<void(QPainter&)>& draw) {
        QPainter p(&image);
        draw(p);
    };
    // The tint is the faintest change that must fail: 80 by 6 pixels, 480 in all, go from 255 to
    // 251. With the rounding case passing at 2 levels, the tolerance for a single pixel has to lie
    // between the two.
    const Case cases[] = {
        {"drawn again alike", [](QImage&) {}, true},
        {"every pixel off by the rounding of blending",
         [](QImage& image) {
             for (int y = 0; y < image.height(); ++y)
                 for (int x = 0; x < image.width(); ++x) {
                     const QRgb c = image.pixel(x, y);
                     // The offset cycles through -2 to 2 along a row, with green moved against red
                     // and blue. At x 3, y 1 it is 4 - 2 = 2, so backdrop grey 245 becomes 247,
                     // 243, 247. Clamping keeps white from passing 255.
                     const int d = (x + y) % 5 - 2;
                     image.setPixel(x, y, qRgb(std::clamp(qRed(c) + d, 0, 255), std::clamp(qGreen(c) - d, 0, 255),
                                               std::clamp(qBlue(c) + d, 0, 255)));
                 }
         },
         true},
        {"edges of the shapes anti-aliased half a pixel otherwise",
         [](QImage& image) {
             // As many as the page's slack, each blended halfway with its left neighbour.
             const QImage before = image;
             int changed = 0;
             // Both loops test the count, so the work stops at the slack itself and not at the end
             // of the row in which it was reached.
             for (int y = 0; y < image.height() && changed < kPageGoldenSlack; ++y)
                 for (int x = 1; x < image.width() && changed < kPageGoldenSlack; ++x) {
                     const QRgb left = before.pixel(x - 1, y);
                     const QRgb here = before.pixel(x, y);
                     if (here == left) continue;
                     image.setPixel(x, y, qRgb((qRed(left) + qRed(here)) / 2, (qGreen(left) + qGreen(here)) / 2,
                                               (qBlue(left) + qBlue(here)) / 2));
                     ++changed;
                 }
             // A page with too few edges would make the case pass without trying the full slack.
             // The assertion leaves just this lambda, and the comparison after it still runs.
             ASSERT_EQ(changed, kPageGoldenSlack);
         },
         true},
        {"the card tinted by four levels",
         [&](QImage& image) { paint(image, [](QPainter& p) { p.fillRect(QRect(60, 76, 80, 6), QColor(0xFB, 0xFB, 0xFB)); }); },
         false},
        {"the divider gone",
         [&](QImage& image) { paint(image, [](QPainter& p) { p.fillRect(QRect(8, 72, 144, 1), Qt::white); }); }, false},
        {"the search field's fill gone",
         [&](QImage& image) {
             // The colour is the backdrop's, so the corners outside the rounded field stay as they
             // were and the fill itself changes by 10 levels.
             paint(image, [](QPainter& p) { p.fillRect(QRect(8, 6, 144, 20), QColor(0xF5, 0xF5, 0xF5)); });
         },
         false},
        {"the avatar circle erased",
         [&](QImage& image) { paint(image, [](QPainter& p) { p.fillRect(QRect(16, 40, 26, 26), Qt::white); }); }, false},
        {"the whole page darkened by thirty levels",
         [&](QImage& image) { paint(image, [&image](QPainter& p) { p.fillRect(image.rect(), QColor(0, 0, 0, 30)); }); }, false},
        {"everything moved by two pixels",
         [](QImage& image) {
             const QImage before = image;
             // Filling with the backdrop's grey leaves the two columns uncovered on the left
             // without a difference, so what is found comes from the moved shapes.
             image.fill(QColor(0xF5, 0xF5, 0xF5));
             QPainter(&image).drawImage(QPoint(2, 0), before);
         },
         false},
    };
    for (const Case& c : cases) {
        QImage drawn = golden;
        c.change(drawn);
        const QString fault = goldenDifference(drawn, golden, kPageGoldenSlack);
        EXPECT_EQ(fault.isEmpty(), c.matches) << c.name << ": " << fault.toStdString();
        // A fault for another reason, such as a different size, would also be non-empty, so the
        // text is checked too.
        if (!c.matches) EXPECT_TRUE(fault.contains(QStringLiteral("pixels differ"))) << c.name;
    }
}

}  // namespace
}  // namespace ostrel::test
