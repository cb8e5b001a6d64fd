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
#include <functional>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// A widget that paints one flat colour, or nothing at all, over its whole area.
class SnapshotFlatWidget : public QWidget {
public:
    explicit SnapshotFlatWidget(QColor fill) : m_fill(fill) { setAttribute(Qt::WA_TranslucentBackground); }

protected:
    void paintEvent(QPaintEvent*) override {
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
        QFile::remove(file);
        QString path = QStringLiteral("not called");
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
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QImage(path).size(), QSize(120, 40));
}

TEST(SnapshotChecks, an_image_is_blank_when_nothing_stands_out_from_its_background) {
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
             p.setPen(QColor(0xDD, 0xDA, 0xD4));
             p.drawRect(0, 0, 59, 39);
         }), true},
        {"transparent pixels of differing channels", [] {
             QImage image(60, 40, QImage::Format_ARGB32);
             image.fill(Qt::transparent);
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
    QPainter(&golden).fillRect(QRect(4, 4, 10, 10), Qt::black);
    const QString goldenPath = dir.filePath(QStringLiteral("snapshot_check_golden.png"));
    ASSERT_TRUE(golden.save(goldenPath));

    QImage shaded = golden;
    shaded.setPixel(30, 10, qRgb(0xE0, 0xE0, 0xE0));  // a faint step is no difference
    QImage twoDots = golden;
    twoDots.setPixel(30, 10, qRgb(0, 0, 0));
    twoDots.setPixel(31, 10, qRgb(0, 0, 0));
    QImage moved(40, 20, QImage::Format_ARGB32_Premultiplied);
    moved.fill(Qt::white);
    QPainter(&moved).fillRect(QRect(20, 4, 10, 10), Qt::black);
    const QImage wider = golden.copy(0, 0, 41, 20);

    expectMatchesGolden(golden, goldenPath, 0);
    expectMatchesGolden(shaded, goldenPath, 0);
    expectMatchesGolden(twoDots, goldenPath, 2);
    EXPECT_NONFATAL_FAILURE(expectMatchesGolden(twoDots, goldenPath, 1), "2 pixels differ");
    EXPECT_NONFATAL_FAILURE(expectMatchesGolden(moved, goldenPath, 24), "200 pixels differ");
    EXPECT_NONFATAL_FAILURE(expectMatchesGolden(wider, goldenPath, 24), "drawn 41x20, golden 40x20");
    EXPECT_NONFATAL_FAILURE(expectMatchesGolden(golden, dir.filePath(QStringLiteral("none.png")), 24), "missing golden");

    const QImage drawn(
        QDir(snapshotFolder()).filePath(QStringLiteral("golden_actual_snapshot_check_golden.png")));
    EXPECT_EQ(drawn.size(), QSize(41, 20)) << "the last drawing that failed its golden";
}

}  // namespace
}  // namespace ostrel::test
