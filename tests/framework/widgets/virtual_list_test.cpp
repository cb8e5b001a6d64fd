/*
 * Tests VirtualList as a live widget: which rows it builds around the viewport, where they sit
 * while rows are inserted, changed or measured, and how it scrolls. The fixture joins a
 * SampleModel, whose items the tests edit directly, to a 360 by 600 list; SampleRow widgets report
 * their item's height through sizeHint and count their binds and measurements. A typical test
 * edits the items, tells the list what changed, calls settle() so that frames pass, and then
 * compares built row geometry, which is relative to the viewport. The edit has to come before the
 * notice, since the list reads counts and keys back from the model.
 */
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/framework/widgets/virtual_list.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 360;
constexpr int kHeight = 600;
// Taken from the list itself, so the bounds checked below follow its margin.
constexpr int kCache = VirtualList::kCacheExtent;
// Two kinds in the fixture, each keeping at most four spare widgets.
constexpr int kMaxSpare = 8;

struct SampleItem {
    QString key;
    int height = 0;
    QString title;
    QString body;
};

enum SampleKind { kSampleMessage = 0, kSampleDayHeader = 1 };

class SampleModel;

// A row whose height is set by the test data, not by its text. It keeps its own copy of the item,
// so an edit in the model reaches a built row only when it is bound again.
class SampleRow final : public QWidget {
public:
    SampleRow(const SampleModel& model, int kind, QWidget* parent);
    ~SampleRow() override { --s_live; }

    // Replaces the item but leaves m_extra and state alone; a test can therefore mark a widget
    // through state and recognise it after a rebind.
    void bind(const SampleItem& item) {
        m_item = item;
        ++binds;
        update();
    }
    /// Grows the row by itself, as a row whose image finished loading does.
    void grow(int by) {
        // Changes the size hint without touching the model, then uses updateGeometry(), Qt's
        // notice that a hint has changed, as the only signal to the list.
        m_extra += by;
        updateGeometry();
    }
    const QString& key() const { return m_item.key; }
    QSize sizeHint() const override;

    // Living SampleRow objects, raised in the constructor and lowered in the destructor, so it
    // counts spare widgets that builtRows() does not report.
    static int s_live;
    int binds = 0;
    /// Stands for state a row widget holds (a flare running, a text selection).
    int state = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemeContext& theme = ThemeContext::instance();
        const AppPalette palette = theme.palette();
        QPainter painter(this);
        const QRect area = rect().adjusted(16, 8, -16, -8);
        if (m_kind == kSampleDayHeader) {
            painter.fillRect(rect(), palette.canvas);
            painter.setPen(palette.textTertiary);
            painter.setFont(theme.font(AppTextStyles::labelSmall()));
            painter.drawText(rect(), Qt::AlignCenter, m_item.title);
            return;
        }
        painter.fillRect(rect(), palette.surface);
        painter.setPen(palette.textPrimary);
        const QFont titleFont = theme.font(AppTextStyles::titleMedium());
        painter.setFont(titleFont);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignTop, m_item.title);
        painter.setPen(palette.textSecondary);
        painter.setFont(theme.font(AppTextStyles::bodyMedium()));
        // The body starts one title line plus 4 px below the title, so the two texts do not
        // overlap.
        painter.drawText(area.adjusted(0, QFontMetrics(titleFont).height() + 4, 0, 0),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_item.body);
        painter.setPen(palette.divider);
        painter.drawLine(16, height() - 1, width() - 16, height() - 1);
    }

private:
    // Held by reference and used in sizeHint, so the model has to outlive its rows.
    const SampleModel& m_model;
    int m_kind;
    SampleItem m_item;
    int m_extra = 0;
};

int SampleRow::s_live = 0;

class SampleModel final : public VirtualListModel {
public:
    // Tests change this list directly and must follow each change with the matching call on the
    // list, such as rowsInserted, rowsChanged or modelReset.
    QList<SampleItem> items;
    /// How often each key's row was measured.
    mutable QHash<QString, int> measures;

    int count() const override { return int(items.size()); }
    QString key(int index) const override { return items[index].key; }
    // The kind comes from the key alone: "dayr10" is a day header, "r11" a message. Any prefix
    // passed to mixedItems must not itself start with "day".
    int kind(int index) const override { return items[index].key.startsWith(u"day") ? kSampleDayHeader : kSampleMessage; }
    QWidget* createRow(int kind, QWidget* parent) override { return new SampleRow(*this, kind, parent); }
    // The cast holds because createRow makes nothing but SampleRow widgets.
    void bindRow(QWidget* row, int index) override { static_cast<SampleRow*>(row)->bind(items[index]); }

    int indexOf(const QString& key) const {
        for (int i = 0; i < count(); ++i) {
            if (items[i].key == key) return i;
        }
        return -1;
    }
    // The key must exist: indexOf gives -1 for an unknown one, which is no valid index into items.
    int heightOf(const QString& key) const { return items[indexOf(key)].height; }
};

SampleRow::SampleRow(const SampleModel& model, int kind, QWidget* parent)
    : QWidget(parent), m_model(model), m_kind(kind) {
    ++s_live;
}

QSize SampleRow::sizeHint() const {
    // Each call counts as one measurement, which is what lets tests tell that a row was measured
    // once or not at all. The map is mutable because the row sees its model as const.
    ++m_model.measures[m_item.key];
    return {kWidth, m_item.height + m_extra};
}

/// Rows "r<first>" ... of heights between 40 and 200 px, a day header every tenth row.
QList<SampleItem> mixedItems(int count, const QString& prefix = QStringLiteral("r"), int first = 0) {
    QList<SampleItem> items;
    for (int i = first; i < first + count; ++i) {
        // Numbers divisible by ten become 28 px headers with "day" put before the prefix, so row 0
        // has the key "dayr0" and not "r0".
        if (i % 10 == 0) {
            items.append({QStringLiteral("day") + prefix + QString::number(i), 28, QStringLiteral("Day %1").arg(i / 10), {}});
            continue;
        }
        // The remainder spreads heights over 40 to 200 without randomness: row 7 gives 371 % 161 =
        // 49, so 89 px.
        items.append({prefix + QString::number(i), 40 + (i * 53) % 161, QStringLiteral("Row %1").arg(i),
                      QStringLiteral("Row %1 of the sample list").arg(i)});
    }
    return items;
}

QList<SampleItem> uniformItems(int count, int height) {
    QList<SampleItem> items;
    for (int i = 0; i < count; ++i) items.append({QStringLiteral("u%1").arg(i), height, QStringLiteral("Row %1").arg(i), {}});
    return items;
}

// Lets three frames pass so that pending layout work can finish; geometry read before this may
// still be the old one.
void settle() { test::frames(3); }

// Finds rows among the built ones only. A key that is not built gives a null rectangle, so ask for
// rows expected near the view.
QRect geometryOf(const VirtualList& list, const QString& key) {
    for (const VirtualList::BuiltRow& row : list.builtRows()) {
        if (row.key == key) return row.geometry;
    }
    return {};
}

/// The built rows are the rows that touch the viewport or the margin around it, laid out one
/// under the other at their own heights, and no other row widgets exist but a few spare ones.
void expectOnlyRowsNearView(const VirtualList& list, const SampleModel& model) {
    const QList<VirtualList::BuiltRow> rows = list.builtRows();
    // Stops here when nothing is built, since first() and last() below need at least one row.
    ASSERT_FALSE(rows.isEmpty());
    for (int k = 0; k < rows.size(); ++k) {
        const VirtualList::BuiltRow& row = rows[k];
        EXPECT_EQ(row.key, model.items[row.index].key);
        EXPECT_EQ(row.geometry.height(), model.items[row.index].height) << row.key.toStdString();
        // QRect::bottom() is the last pixel inside, hence the + 1 for the edge: a row at top 100
        // with height 40 has bottom() 139, and the next row starts at 140.
        EXPECT_GT(row.geometry.bottom() + 1, -kCache) << row.key.toStdString();
        EXPECT_LT(row.geometry.top(), kHeight + kCache) << row.key.toStdString();
        if (k == 0) continue;
        EXPECT_EQ(row.index, rows[k - 1].index + 1);
        EXPECT_EQ(row.geometry.top(), rows[k - 1].geometry.bottom() + 1);
    }
    // Together with the check at the other end this proves that no row is missing: the built run
    // either reaches the list's own end or covers the whole margin.
    EXPECT_TRUE(rows.first().index == 0 || rows.first().geometry.top() <= -kCache);
    EXPECT_TRUE(rows.last().index == model.count() - 1 || rows.last().geometry.bottom() + 1 >= kHeight + kCache);
    EXPECT_LE(SampleRow::s_live, rows.size() + kMaxSpare);
}

class VirtualListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
        list.resize(kWidth, kHeight);
    }
    // Tests that loop over cases call this again on the same list, so each case sets the offset,
    // and the anchor if it needs one, for itself.
    void show(QList<SampleItem> items) {
        model.items = std::move(items);
        list.setModel(&model);
        list.show();
        settle();
    }

    // Declared before the list so that it is destroyed after it; the list and its rows still refer
    // to the model while they go.
    SampleModel model;
    VirtualList list;
};

TEST_F(VirtualListTest, only_rows_in_view_and_margin_exist_from_end_to_end_and_back) {
    show(mixedItems(300));
    ASSERT_EQ(list.viewportHeight(), kHeight);
    expectOnlyRowsNearView(list, model);
    EXPECT_EQ(geometryOf(list, "dayr0").top(), 0);
    // The first screen was measured again when the scroll bar took its width.
    model.measures.clear();

    // Shared by both loops as a guard against scrolling forever, with at most 500 steps down and
    // 1000 in all.
    int steps = 0;
    // maxExtent() is read again on every pass because it moves as estimated heights are replaced
    // by measured ones.
    while (list.offset() < list.maxExtent() && steps++ < 500) {
        list.jumpTo(list.offset() + kHeight);
        settle();
        expectOnlyRowsNearView(list, model);
    }
    ASSERT_DOUBLE_EQ(list.offset(), list.maxExtent());
    EXPECT_EQ(list.builtRows().last().key, "r299");
    EXPECT_EQ(list.builtRows().last().geometry.bottom() + 1, kHeight) << "the last row ends at the bottom edge";
    // Summed from the model, independently of the list. The largest offset is this sum less one
    // viewport, as the last row then ends on the bottom edge.
    qint64 total = 0;
    for (const SampleItem& item : model.items) total += item.height;
    EXPECT_DOUBLE_EQ(list.maxExtent(), double(total - kHeight)) << "every row measured: the extent is exact";

    while (list.offset() > 0 && steps++ < 1000) {
        list.jumpTo(list.offset() - kHeight);
        settle();
        expectOnlyRowsNearView(list, model);
    }
    EXPECT_DOUBLE_EQ(list.offset(), 0.0);
    EXPECT_EQ(geometryOf(list, "dayr0").top(), 0);

    // The way back up passes the same rows again, so a count of 2 would mean that a known height
    // was thrown away.
    for (const SampleItem& item : model.items) {
        EXPECT_LE(model.measures.value(item.key), 1) << item.key.toStdString() << " is measured once per width";
    }
}

TEST_F(VirtualListTest, prepended_rows_move_nothing_on_screen_unless_the_list_rests_at_its_top) {
    struct Case {
        const char* name;
        qreal offset;
        bool firstRowStays;
    };
    const Case cases[] = {{"scrolled", 5000, true}, {"at the top", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(mixedItems(300, QStringLiteral("r"), 100));
        list.jumpTo(c.offset);
        settle();
        // The first built row that reaches into the viewport. Built rows also include those in the
        // margin above, which are not on screen.
        const VirtualList::BuiltRow before = [&] {
            for (const VirtualList::BuiltRow& row : list.builtRows()) {
                if (row.geometry.bottom() >= 0) return row;
            }
            return VirtualList::BuiltRow{};
        }();

        // The new rows go in front, so an old row at index 12 is now at 62, while on screen it
        // must not move.
        model.items = mixedItems(50, QStringLiteral("p")) + model.items;
        list.rowsInserted(0, 50);
        settle();

        if (c.firstRowStays) {
            EXPECT_EQ(geometryOf(list, before.key), before.geometry);
            EXPECT_EQ(model.items[before.index + 50].key, before.key);
        } else {
            EXPECT_EQ(geometryOf(list, "dayp0").top(), 0) << "the new rows show at the top";
        }
        expectOnlyRowsNearView(list, model);
    }
}

TEST_F(VirtualListTest, rows_after_a_centre_anchor_move_nothing_and_rows_before_it_grow_upward_near_it) {
    // A transcript: the anchor row's leading edge rests on the viewport's bottom edge at offset 0.
    struct Case {
        const char* name;
        qreal offset;
        bool rowsBeforeAnchorGrowUpward;
    };
    const Case cases[] = {{"anchor just below the view", -100, true}, {"anchor far below the view", -2000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(mixedItems(200));
        // Indexes equal the row numbers here, so r181 is item 181. Alignment 1.0 puts its top at
        // the bottom edge at offset 0, and everything before it gets negative offsets.
        list.setCentreAnchor(QStringLiteral("r181"), 1.0);
        list.jumpTo(c.offset);
        settle();
        const qreal offset = list.offset();
        EXPECT_LT(list.minExtent(), -1000.0) << "rows before the anchor lie at offsets below zero";
        QHash<QString, QRect> shown;
        for (const VirtualList::BuiltRow& row : list.builtRows()) shown.insert(row.key, row.geometry);
        const QRect anchorRow = shown.value(QStringLiteral("r181"));
        // The anchor is checked only where it is built. At offset -100 its top is 600 + 100 = 700,
        // just below the view.
        if (!anchorRow.isNull()) {
            EXPECT_EQ(anchorRow.top(), kHeight - qRound(c.offset));
        }

        // New rows after the anchor, right after it and at the end.
        const qreal maxBefore = list.maxExtent();
        model.items.insert(182, SampleItem{QStringLiteral("n1"), 90, QStringLiteral("New"), {}});
        list.rowsInserted(182, 1);
        model.items += mixedItems(5, QStringLiteral("n"), 2);
        // The rows are already in the model, so the first new index is the count less 5.
        list.rowsInserted(int(model.count()) - 5, 5);
        settle();
        for (const VirtualList::BuiltRow& row : list.builtRows()) {
            if (shown.contains(row.key)) {
                EXPECT_EQ(row.geometry, shown[row.key]) << row.key.toStdString();
            }
        }
        EXPECT_DOUBLE_EQ(list.offset(), offset);
        EXPECT_GT(list.maxExtent(), maxBefore);

        // A row between the view and the anchor.
        model.items.insert(181, SampleItem{QStringLiteral("b1"), 70, QStringLiteral("Before"), {}});
        list.rowsInserted(181, 1);
        settle();
        // Near the anchor, the anchor keeps its place and the 70 px row pushes the rows before it
        // up. Far from it, the rows on screen keep their place instead.
        const int shift = c.rowsBeforeAnchorGrowUpward ? -70 : 0;
        for (const VirtualList::BuiltRow& row : list.builtRows()) {
            // Rows starting below the viewport are left out, because the anchor and the rows after
            // it do not take part in the shift.
            if (shown.contains(row.key) && row.geometry.top() < kHeight) {
                EXPECT_EQ(row.geometry, shown[row.key].translated(0, shift)) << row.key.toStdString();
            }
        }
        if (c.rowsBeforeAnchorGrowUpward) {
            EXPECT_EQ(geometryOf(list, "r181"), anchorRow);
            // The new row fills the gap that opened: with the anchor at 700 it lies from 630 to
            // 700.
            EXPECT_EQ(geometryOf(list, "b1").bottom() + 1, anchorRow.top());
        }
        expectOnlyRowsNearView(list, model);
    }
}

TEST_F(VirtualListTest, a_jump_to_the_top_before_the_rows_are_measured_rests_at_the_top_once_they_are) {
    // A transcript whose first page arrives and is scrolled to its top in one turn: the only row
    // measured so far is a short one at the end, so the new rows are estimated far too short and
    // the estimated top lies within reach of the anchor.
    const SampleItem end{QStringLiteral("end"), 16, QString(), {}};
    // Shown alone first, so that its 16 px is the one height known when the 50 taller rows arrive.
    show({end});
    list.setCentreAnchor(QString(), 1.0);
    settle();
    model.items = mixedItems(50) + QList<SampleItem>{end};
    list.modelReset();
    // Must run before settle(): at this moment minExtent() still rests on estimates, and the test
    // is about what becomes of that target once real heights replace them.
    list.jumpTo(list.minExtent());
    settle();
    EXPECT_LT(list.minExtent(), -2000.0) << "the rows were measured";
    // minExtent() has moved since the jump, so equality shows that the list followed the top and
    // did not keep the old number.
    EXPECT_DOUBLE_EQ(list.offset(), list.minExtent());
    EXPECT_EQ(geometryOf(list, "dayr0").top(), 0);
}

// Alignment is a share of the free space: 0 puts the row at the top edge and 1 at the bottom. Row
// r7 is 89 px high, so 0.7 puts its top at 0.7 * 511 = 357.7, rounded to 358; after growing by 30
// it is 0.7 * 481 = 336.7, so 337.
TEST_F(VirtualListTest, ensure_visible_parks_a_row_at_the_alignment) {
    struct Case {
        const char* name;
        QString key;
        qreal alignment;
        std::chrono::milliseconds duration;
        // The motion lands in one step, and the row and the one above it grow in that frame.
        bool measuredAsItLands = false;
    };
    const Case cases[] = {
        {"built row, top", QStringLiteral("r7"), 0.0, 220ms},
        {"built row, 0.7", QStringLiteral("r7"), 0.7, 220ms},
        {"built row, 0.7, measured again as it lands", QStringLiteral("r7"), 0.7, 220ms, true},
        {"far row, top", QStringLiteral("r231"), 0.0, 150ms},
        {"far row, 0.7", QStringLiteral("r231"), 0.7, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(mixedItems(300));
        list.jumpTo(200);
        settle();
        ASSERT_TRUE(list.ensureVisible(c.key, c.alignment, c.duration));
        if (c.measuredAsItLands) {
            // Jumps straight to the end of the motion, with no settle() before the rows grow, so
            // the landing and the new heights meet in the same layout.
            list.scrollAnimation()->setCurrentTime(int(c.duration.count()));
            for (const QString& key : {c.key, QStringLiteral("r6")}) {
                // Both sides grow by 30: the widget's hint uses its own copy of the item, and the
                // checks below read the model.
                model.items[model.indexOf(key)].height += 30;
                static_cast<SampleRow*>(list.rowWidget(key))->grow(30);
            }
        } else if (list.scrollAnimation()->state() == QAbstractAnimation::Running) {
            // Paused so that the test sets the time itself and the result does not depend on the
            // speed of the machine.
            list.scrollAnimation()->pause();
            for (int t = 0; t <= int(c.duration.count()); t += 20) {
                list.scrollAnimation()->setCurrentTime(t);
                settle();
            }
            // Steps of 20 ms miss the end of a 150 ms motion, the last one being 140, so the end
            // is set explicitly.
            list.scrollAnimation()->setCurrentTime(int(c.duration.count()));
        }
        settle();
        const int height = model.heightOf(c.key);
        EXPECT_EQ(geometryOf(list, c.key).top(), qRound(c.alignment * (kHeight - height)));
        expectOnlyRowsNearView(list, model);
    }
    EXPECT_FALSE(list.ensureVisible(QStringLiteral("missing"), 0.0));

    // The last row cannot go higher than the end of the list allows.
    ASSERT_TRUE(list.ensureVisible(QStringLiteral("r299"), 0.0));
    settle();
    EXPECT_EQ(geometryOf(list, "r299").bottom() + 1, kHeight);
    EXPECT_DOUBLE_EQ(list.offset(), list.maxExtent());
}

TEST_F(VirtualListTest, a_row_keeps_its_widget_and_state_through_an_update_a_move_and_the_anchor_crossing_it) {
    show(mixedItems(40));
    list.setCentreAnchor(QStringLiteral("r9"), 1.0);
    settle();
    auto* row = static_cast<SampleRow*>(list.rowWidget(QStringLiteral("r5")));
    ASSERT_NE(row, nullptr);
    // A mark on this one widget. Binding does not touch it, so finding 42 later means that the row
    // was neither rebuilt nor swapped for another widget.
    row->state = 42;
    const int binds = row->binds;

    // An update: bound again and measured at its new height, in the same widget.
    model.items[5].height = 150;
    model.items[5].title = QStringLiteral("Edited");
    list.rowsChanged(5, 1);
    settle();
    EXPECT_EQ(list.rowWidget(QStringLiteral("r5")), row);
    EXPECT_EQ(row->state, 42);
    // Exactly one more bind: none would leave the old content, and more would be wasted work.
    EXPECT_EQ(row->binds, binds + 1);
    EXPECT_EQ(geometryOf(list, "r5").height(), 150);

    // A move: r5 and r6 trade places.
    model.items.swapItemsAt(5, 6);
    // Taken before modelReset(), while the list still has its old order, to be compared with the
    // widget found afterwards.
    QWidget* const sixth = list.rowWidget(QStringLiteral("r6"));
    list.modelReset();
    settle();
    EXPECT_EQ(list.rowWidget(QStringLiteral("r5")), row);
    EXPECT_EQ(list.rowWidget(QStringLiteral("r6")), sixth);
    EXPECT_EQ(geometryOf(list, "r6").bottom() + 1, geometryOf(list, "r5").top());

    // The anchor moves from after the row to before it.
    list.setCentreAnchor(QStringLiteral("r3"), 0.0);
    settle();
    EXPECT_GT(geometryOf(list, "r5").top(), geometryOf(list, "r3").top());
    EXPECT_EQ(list.rowWidget(QStringLiteral("r5")), row);
    EXPECT_EQ(row->state, 42);
}

TEST_F(VirtualListTest, a_row_that_grows_by_itself_is_measured_again_and_pushes_the_rows_below) {
    // Row i starts at i * 100, so at offset 250 u2 is cut by the top edge at -50, u4 is at 150 and
    // u5 at 250.
    show(uniformItems(50, 100));
    list.jumpTo(250);
    settle();
    const QRect first = geometryOf(list, "u2");
    const QRect below = geometryOf(list, "u5");
    auto* row = static_cast<SampleRow*>(list.rowWidget(QStringLiteral("u4")));
    ASSERT_NE(row, nullptr);

    // The model still says 100 px, so the new height can come only from the widget's hint. Row u5
    // then moves from 250 to 310.
    row->grow(60);
    settle();
    EXPECT_EQ(geometryOf(list, "u2"), first);
    EXPECT_EQ(geometryOf(list, "u4").height(), 160);
    EXPECT_EQ(geometryOf(list, "u5"), below.translated(0, 60));
}

TEST_F(VirtualListTest, a_paced_burst_at_the_bottom_is_built_a_few_a_frame_newest_first_while_the_bottom_stays) {
    // A transcript following its newest row: the end of the rows rests on the bottom edge, and a
    // catch-up lands 60 rows below it in one turn.
    constexpr int kPerFrame = 3;
    show(mixedItems(40));
    list.setCentreAnchor(QString(), 1.0);
    list.setPacedRowsPerFrame(kPerFrame);
    settle();
    // New rows at the end must not change this offset, as the older rows move up instead.
    const qreal restingOffset = list.offset();
    ASSERT_EQ(list.builtRows().last().key, "r39");
    ASSERT_EQ(list.builtRows().last().geometry.bottom() + 1, kHeight);

    // What every layout shows: how many of the new rows are built, and whether the newest one
    // ends on the bottom edge with the view where it rested.
    struct Pass {
        int builtNew = 0;
        bool newestAtBottom = false;
        bool offsetKept = false;
    };
    QList<Pass> passes;
    // The burst runs from n1 to n60, and its multiples of ten are headers, so the newest row has
    // the key "dayn60" and both prefixes count as new.
    const auto isNew = [](const QString& key) { return key.startsWith(u'n') || key.startsWith(u"dayn"); };
    // Looks at the list after each layout, since the state after settle() would not show how many
    // rows came in each time.
    const QMetaObject::Connection watch = QObject::connect(&list, &VirtualList::laidOut, [&] {
        Pass pass;
        for (const VirtualList::BuiltRow& row : list.builtRows()) pass.builtNew += isNew(row.key);
        const QList<VirtualList::BuiltRow> rows = list.builtRows();
        pass.newestAtBottom = !rows.isEmpty() && rows.last().key == model.items.last().key &&
                              rows.last().geometry.bottom() + 1 == kHeight;
        pass.offsetKept = list.offset() == restingOffset;
        passes.append(pass);
    });

    // Cleared so that later entries show which rows the burst caused to be built.
    model.measures.clear();
    const QList<SampleItem> burst = mixedItems(60, QStringLiteral("n"), 1);
    model.items += burst;
    list.rowsInsertedPaced(40, int(burst.size()));
    ASSERT_TRUE(test::waitUntil([&] {
        test::frames(1);
        // The second condition keeps the wait from ending before a layout has been recorded.
        return list.pacedRowsWaiting() == 0 && !passes.isEmpty();
    }));
    settle();
    // The second burst below follows other rules, so its layouts must not be added to these.
    QObject::disconnect(watch);

    ASSERT_FALSE(passes.isEmpty());
    EXPECT_GE(passes.first().builtNew, 1);
    EXPECT_LE(passes.first().builtNew, kPerFrame) << "the first frame builds no more than its share";
    int framesBuilding = 0;
    for (qsizetype i = 0; i < passes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(passes[i].newestAtBottom) << "the newest row is built first and stays on the bottom edge";
        EXPECT_TRUE(passes[i].offsetKept);
        // builtNew is a running total, so the share of one layout is the difference from the
        // layout before; the first is compared with 0.
        const int before = i > 0 ? passes[i - 1].builtNew : 0;
        EXPECT_LE(passes[i].builtNew - before, kPerFrame);
        framesBuilding += passes[i].builtNew > before;
    }
    EXPECT_GE(framesBuilding, 3) << "the rows in view came over several frames";
    // Every row near the view is built at its own height, and the rows the burst scrolled past
    // at once were never built.
    expectOnlyRowsNearView(list, model);
    EXPECT_EQ(list.builtRows().last().key, model.items.last().key);
    EXPECT_EQ(list.builtRows().last().geometry.bottom() + 1, kHeight);
    // The older half of the burst ends up above the built margin. Building a row would have
    // measured it, so a missing entry shows that no work was spent on it.
    for (int i = 0; i < 30; ++i) EXPECT_FALSE(model.measures.contains(burst[i].key)) << burst[i].key.toStdString();

    // A second burst the reader scrolls away from before its turn: back at the bottom, the
    // rows come in as any scrolled-in rows do, all in one layout.
    const QList<SampleItem> second = mixedItems(40, QStringLiteral("s"), 1);
    model.items += second;
    list.rowsInsertedPaced(int(model.items.size() - second.size()), int(second.size()));
    // Leaving the bottom ends the pacing, so nothing may be left waiting when the list comes back.
    list.jumpTo(list.minExtent());
    settle();
    EXPECT_EQ(list.pacedRowsWaiting(), 0);
    list.jumpTo(list.maxExtent());
    // One frame only, so that rows still being paced in would show up as waiting.
    test::frames(1);
    EXPECT_EQ(list.pacedRowsWaiting(), 0);
    settle();
    expectOnlyRowsNearView(list, model);
    EXPECT_EQ(list.builtRows().last().key, model.items.last().key);
}

TEST_F(VirtualListTest, visible_fractions_follow_scrolling) {
    // 100 px rows in a 600 px viewport.
    QHash<QString, qreal> reported;
    // Connected before show() so that reports from the first layout are caught. Only the latest
    // value for each key is kept.
    QObject::connect(&list, &VirtualList::visibleFractionChanged,
                     [&reported](const QString& key, qreal fraction) { reported.insert(key, fraction); });
    show(uniformItems(100, 100));

    struct Step {
        qreal offset;
        QList<QPair<const char*, qreal>> fractions;
    };
    // At offset 125 the view covers 125 to 725: u1, from 100 to 200, shows 75 of its 100 px, and
    // u7, from 700 to 800, shows 25.
    const Step steps[] = {
        {0, {{"u0", 1.0}, {"u5", 1.0}, {"u6", 0.0}}},
        {50, {{"u0", 0.5}, {"u1", 1.0}, {"u6", 0.5}, {"u7", 0.0}}},
        {125, {{"u0", 0.0}, {"u1", 0.75}, {"u6", 1.0}, {"u7", 0.25}}},
        {3000, {{"u0", 0.0}, {"u1", 0.0}, {"u30", 1.0}, {"u36", 0.0}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.offset);
        list.jumpTo(step.offset);
        settle();
        for (const auto& [key, fraction] : step.fractions) {
            EXPECT_DOUBLE_EQ(list.visibleFraction(QString::fromLatin1(key)), fraction) << key;
            // A key never reported reads as 0.0, which matches a row that has not been in view.
            EXPECT_DOUBLE_EQ(reported.value(QString::fromLatin1(key)), fraction) << key;
        }
    }
}

TEST_F(VirtualListTest, wheel_and_scroll_bar_scroll_by_pixels) {
    show(uniformItems(100, 100));
    QScrollBar* bar = list.verticalScrollBar();
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100 * 100 - kHeight);

    const QPointF at(kWidth / 2.0, kHeight / 2.0);
    // The two deltas differ on purpose: moving by 35 and not 42 shows that the pixel delta is the
    // one used.
    QWheelEvent touchpad(at, list.mapToGlobal(at), QPoint(0, -35), QPoint(0, -42), Qt::NoButton, Qt::NoModifier,
                         Qt::ScrollUpdate, false);
    QApplication::sendEvent(list.viewport(), &touchpad);
    EXPECT_DOUBLE_EQ(list.offset(), 35.0) << "pixel deltas scroll at once";

    // An empty pixel delta with an angle of 120, one step of a common wheel, takes the animated
    // path.
    QWheelEvent notch(at, list.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(list.viewport(), &notch);
    QVariantAnimation* animation = list.scrollAnimation();
    ASSERT_EQ(animation->state(), QAbstractAnimation::Running) << "a wheel notch scrolls smoothly";
    animation->pause();
    // Half time is checked only for lying strictly between start and end, so the easing curve may
    // change without breaking this.
    animation->setCurrentTime(animation->duration() / 2);
    const qreal halfway = list.offset();
    animation->setCurrentTime(animation->duration());
    const qreal notchDistance = QApplication::wheelScrollLines() * bar->singleStep();
    EXPECT_GT(halfway, 35.0);
    EXPECT_LT(halfway, 35.0 + notchDistance);
    EXPECT_DOUBLE_EQ(list.offset(), 35.0 + notchDistance);
    settle();
    EXPECT_EQ(bar->value(), qRound(list.offset()));

    bar->setValue(4321);
    // The offset follows the bar at once, while row geometry is read after settle(). Row u43
    // starts at 4300, so at offset 4321 its top is at -21.
    EXPECT_DOUBLE_EQ(list.offset(), 4321.0);
    settle();
    EXPECT_EQ(geometryOf(list, "u43").top(), 0 - 21);
}

TEST_F(VirtualListTest, gallery_sample_rows_in_light_and_dark) {
    QList<SampleItem> items = mixedItems(30);
    // Items 3 and 5 are messages, since only multiples of ten are headers, and a header would not
    // draw the body text.
    items[3].title = QStringLiteral("群聊：周末计划");
    items[3].body = QStringLiteral("我们周六上午十点在公园门口集合，记得带上水和防晒霜。");
    items[5].body = QStringLiteral("A longer message that wraps onto a second line to show how rows of text take the height they need.");
    show(items);
    for (const auto& [name, theme] : {std::pair{"light", AppTheme::desktopLightTheme()},
                                      std::pair{"dark", AppTheme::desktopDarkTheme()}}) {
        ThemeContext::instance().setTheme(theme);
        EXPECT_FALSE(test::saveSnapshot(list, QStringLiteral("virtual_list_%1").arg(QLatin1String(name))).isEmpty());
    }
    // The theme context is shared by the whole process, so the dark theme would otherwise stay on
    // for tests that run later.
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
}

}  // namespace
}  // namespace ostrel
