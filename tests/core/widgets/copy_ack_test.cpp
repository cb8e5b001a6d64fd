// Copy acknowledgement: the swap's cycle on fake time, where the floating check goes, the one
// retry of a busy clipboard, and a selection across list rows that survives recycling.
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/copy_ack.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/virtual_list.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

/// Fails the next `failures` writes, as a clipboard held by another program does.
class FailingClipboard final : public TextClipboard {
public:
    bool writeText(const QString& text) override {
        // Recorded before the outcome is decided, so `writes` counts failed attempts too, while
        // `content` changes only on success. With `failures` at 1 the first call returns false and
        // the second stores the text.
        writes.append(text);
        if (failures > 0) {
            --failures;
            return false;
        }
        content = text;
        return true;
    }
    int failures = 0;
    QStringList writes;
    QString content;
};

// Keeps the message and type of each snack in order and drops the widget and the duration, so
// tests can check what the user would have been told.
class RecordingSnacks final : public AppSnackService {
public:
    void showAppSnack(QWidget*, const QString& message, AppSnackType type, std::optional<std::chrono::milliseconds>) override {
        shown.append({message, type});
    }
    QList<std::pair<QString, AppSnackType>> shown;
};

// Holds the concrete fakes beside a container that hands them out under their interfaces, so a
// test can steer and inspect the same objects the code uses. The fakes come first because the
// container's initialiser reads them.
struct CopyFixture {
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FailingClipboard> clipboard = std::make_shared<FailingClipboard>();
    std::shared_ptr<RecordingSnacks> snacks = std::make_shared<RecordingSnacks>();
    ProviderContainer container{{
        schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
        textClipboardProvider.overrideWithValue(std::shared_ptr<TextClipboard>(clipboard)),
        appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)),
    }};
};

TEST(AckSwapTest, a_second_trigger_restarts_the_full_cycle) {
    FakeScheduler scheduler;
    QList<bool> built;
    std::function<void()> trigger;
    // The builder notes the state of each build and keeps the callback it is given. The test can
    // call `trigger` right after construction because the first content is built there.
    AckSwap swap(scheduler, [&](bool copied, std::function<void()> fire) -> QWidget* {
        built.append(copied);
        trigger = fire;
        return new CopyAckGlyph(copied, 16);
    });
    EXPECT_FALSE(swap.copied());
    trigger();
    EXPECT_TRUE(swap.copied());
    EXPECT_TRUE(static_cast<CopyAckGlyph*>(swap.content())->copied());
    scheduler.advance(1000ms);
    trigger();
    // The cycle lasts 1230 ms from the latest trigger. Had the second one not restarted it, the
    // check would have gone at 1230, long before the 2229 reached here; one more millisecond
    // completes the new cycle.
    scheduler.advance(1229ms);
    EXPECT_TRUE(swap.copied()) << "2.229 s after the first trigger the check still shows";
    scheduler.advance(1ms);
    EXPECT_FALSE(swap.copied());
    EXPECT_FALSE(static_cast<CopyAckGlyph*>(swap.content())->copied());
    // One build at the start, one for each of the two triggers and one at the end of the cycle:
    // the second trigger rebuilds although the check is already showing.
    EXPECT_EQ(built, (QList<bool>{false, true, true, false}));
}

TEST(AnchorCheckTest, the_check_flips_left_at_the_right_edge) {
    struct Case {
        qreal anchorRight;
        qreal expectedLeft;
    };
    // Overlay 400 wide, anchors 40 wide: the check fits on the right while its end stays at 392.
    const Case cases[] = {{200, 204}, {362, 366}, {363, 297}, {400, 334}};
    for (const Case& c : cases) {
        const QRectF anchor(c.anchorRight - 40, 100, 40, 20);
        // The check is 26 wide and begins 4 after the anchor. A right edge of 362 gives 366 to 392
        // and still fits; 363 would end at 393, so the check goes to the left of the anchor, at
        // 323 - 26 = 297. The top centres it on the anchor: 100 + 10 - 13 = 97.
        const QRectF check = anchorCheckRect(anchor, 400);
        EXPECT_DOUBLE_EQ(check.left(), c.expectedLeft) << c.anchorRight;
        EXPECT_DOUBLE_EQ(check.top(), 97);
        EXPECT_EQ(check.size(), QSizeF(26, 26));
    }
}

TEST(AnchorCheckTest, the_check_sits_in_the_window_and_leaves_by_itself) {
    FakeScheduler scheduler;
    QWidget window;
    window.resize(400, 200);
    auto* anchor = new QLabel(QStringLiteral("v1.0"), &window);
    // The anchor spans 350 to 400 and touches the window's right edge, which leaves no room there
    // and forces the flip.
    anchor->setGeometry(350, 50, 50, 20);
    window.show();
    EXPECT_EQ(showInAnchorCheck(new QLabel(), scheduler), nullptr) << "an anchor not shown gets nothing";
    // A `QPointer` becomes null when its widget is deleted, which is how the removal is seen at
    // the end.
    QPointer<QWidget> check = showInAnchorCheck(anchor, scheduler);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->parentWidget(), &window);
    EXPECT_LT(check->geometry().right(), anchor->geometry().left()) << "flipped to the anchor's left";
    EXPECT_TRUE(check->testAttribute(Qt::WA_TransparentForMouseEvents));
    scheduler.advance(1450ms);
    // Qt carries out `deleteLater` through a posted event, and no event loop is running here.
    // Delivering these events by hand makes the deletion happen now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(check) << "removed by the safety timer even though no animation ran";
}

TEST(CopyTextResilientlyTest, one_silent_retry_then_the_busy_snack) {
    struct Case {
        int failures;
        bool copied;
        int writes;
        bool snack;
    };
    // Columns are failures, result, writes and snack. One failure is made good by the second write
    // without a word to the user; two failures end the attempt with the error snack, and no third
    // write follows.
    const Case cases[] = {{0, true, 1, false}, {1, true, 2, false}, {2, false, 2, true}};
    for (const Case& c : cases) {
        CopyFixture fixture;
        fixture.clipboard->failures = c.failures;
        QWidget context;
        const qint64 start = fixture.scheduler->nowMs();
        // Runs the task while moving the fake clock, so the pause before the retry costs no real
        // time and can be measured exactly.
        const bool copied = runTaskOnFakeTime(
            copyTextResiliently(fixture.container, QPointer<QWidget>(&context), QStringLiteral("hello")), *fixture.scheduler);
        EXPECT_EQ(copied, c.copied) << c.failures;
        EXPECT_EQ(fixture.clipboard->writes.size(), c.writes) << c.failures;
        if (c.writes == 2) EXPECT_EQ(fixture.scheduler->nowMs() - start, 120) << "the retry waits 120 ms";
        // An assert and not an expect, since the lines below index into the list.
        ASSERT_EQ(fixture.snacks->shown.size(), c.snack ? 1 : 0) << c.failures;
        if (c.snack) {
            EXPECT_EQ(fixture.snacks->shown[0].first,
                      QStringLiteral("Couldn't copy — the clipboard is busy. Please try again."));
            EXPECT_EQ(fixture.snacks->shown[0].second, AppSnackType::error);
        }
    }
}

/// Thirty lines of text in a list that recycles its row widgets.
class SelectableLinesModel final : public VirtualListModel {
public:
    int count() const override { return 30; }
    QString key(int index) const override { return QStringLiteral("m%1").arg(index); }
    QWidget* createRow(int, QWidget* parent) override {
        // Counts the widgets made, not the rows shown; a total below 30 later proves that widgets
        // were reused.
        ++created;
        return new SelectableTextRow(parent);
    }
    void bindRow(QWidget* row, int index) override {
        // The cast relies on `createRow` making nothing but `SelectableTextRow`. Each bind passes
        // the row's key with its text, so a reused widget takes on the identity of its new row.
        static_cast<SelectableTextRow*>(row)->setContent(key(index), index, QStringLiteral("line %1 text").arg(index));
    }
    int created = 0;
};

TEST(ResilientSelectionAreaTest, a_drag_over_three_rows_copies_them_in_order_and_survives_recycling) {
    CopyFixture fixture;
    SelectableLinesModel model;
    auto* list = new VirtualList;
    QList<std::optional<QString>> reported;
    ResilientSelectionArea area(fixture.container, list,
                                [&](const std::optional<QString>& text) { reported.append(text); });
    list->setModel(&model);
    // At 120 high the area shows only a few of the thirty lines, so scrolling has to recycle rows.
    area.resize(300, 120);
    ASSERT_TRUE(test::showActive(area));
    // The list needs these frames to create and bind its rows; before that `rowWidget` has nothing
    // to return.
    test::frames(2);

    auto* first = static_cast<SelectableTextRow*>(list->rowWidget(QStringLiteral("m0")));
    auto* third = static_cast<SelectableTextRow*>(list->rowWidget(QStringLiteral("m2")));
    ASSERT_TRUE(first && third);
    // Measures with the text style the rows are expected to draw in, so a prefix's width gives the
    // pixel position just after that prefix.
    const QFontMetrics metrics(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    // From after "line" in the first row to after "line 2" in the third.
    const QPoint start(metrics.horizontalAdvance(QStringLiteral("line")), first->height() / 2);
    const QPoint end(metrics.horizontalAdvance(QStringLiteral("line 2")), third->height() / 2);
    QTest::mousePress(first, Qt::LeftButton, Qt::NoModifier, start);
    // Sent to the first row because Qt keeps delivering moves to the widget that took the press.
    // The position is therefore in the first row's coordinates, though it lies over the third row.
    QMouseEvent drag(QEvent::MouseMove, QPointF(first->mapFromGlobal(third->mapToGlobal(end))),
                     QPointF(third->mapToGlobal(end)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(first, &drag);
    QTest::mouseRelease(first, Qt::LeftButton, Qt::NoModifier, first->mapFromGlobal(third->mapToGlobal(end)));

    // The first row is cut after its 4th character, the middle one is whole and the third stops
    // after 6. Rows are joined by line breaks in list order.
    const QString expected = QStringLiteral(" 0 text\nline 1 text\nline 2");
    ASSERT_EQ(area.selectedText(), expected);
    EXPECT_EQ(reported.last(), expected) << "the owner hears of each change";

    QTest::keyClick(&area, Qt::Key_C, Qt::ControlModifier);
    test::frames(1);
    EXPECT_EQ(fixture.clipboard->content, expected);

    list->jumpTo(2000);
    test::frames(2);
    // Row 0 has no widget now, yet the selected text below is unchanged, so the selection cannot
    // be kept in the row widgets.
    EXPECT_EQ(list->rowWidget(QStringLiteral("m0")), nullptr) << "the first row left and its widget was reused";
    EXPECT_LT(model.created, 30);
    EXPECT_EQ(area.selectedText(), expected);
    list->jumpTo(0);
    test::frames(2);
    EXPECT_EQ(area.selectedRange(QStringLiteral("m0")), (std::pair<int, int>(4, 11)));
    // Emptied so that the text found afterwards can only come from the new copy.
    fixture.clipboard->content.clear();
    EXPECT_TRUE(runTaskOnFakeTime(area.copySelection(), *fixture.scheduler));
    EXPECT_EQ(fixture.clipboard->content, expected);

    area.clearSelection();
    fixture.clipboard->writes.clear();
    // With no selection the copy returns false, which is also what a failed write gives; the empty
    // `writes` list tells the two apart.
    EXPECT_FALSE(runTaskOnFakeTime(area.copySelection(), *fixture.scheduler));
    EXPECT_TRUE(fixture.clipboard->writes.isEmpty()) << "nothing selected writes nothing";
    EXPECT_EQ(reported.last(), std::nullopt);
}

TEST(CopyAckGlyphTest, gallery_in_every_look) {
    // Its time is never advanced, so the timer that removes the check cannot fire before the
    // snapshot.
    FakeScheduler scheduler;
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        auto canvas = test::makeKitCanvas();
        auto* row = new QHBoxLayout(canvas.get());
        row->addWidget(new CopyAckGlyph(false, 16));
        row->addWidget(new CopyAckGlyph(true, 16));
        row->addWidget(new CopyAckGlyph(false, 24));
        auto* anchor = new QLabel(QStringLiteral("v1.2.3"));
        row->addWidget(anchor);
        // Leaves 40 beside the label, enough for the gap of 4 and the 26-wide check.
        row->addSpacing(40);
        // Has to come before the check is requested, because an anchor that is not shown gets
        // none.
        test::showAtNaturalSize(*canvas);
        test::frames(1);
        QWidget* check = showInAnchorCheck(anchor, scheduler);
        ASSERT_TRUE(check);
        // Sets the check's animation to 180 ms by hand, so each look is captured at the same
        // point.
        check->findChild<QVariantAnimation*>()->setCurrentTime(180);
        test::saveSnapshot(*canvas, QStringLiteral("copy_ack_%1").arg(QLatin1String(look.suffix)));
    }
}

}  // namespace
}  // namespace ostrel
