// The composer's action menu: the overflow rows of the default layout, drags between the bar
// part and the menu part (onto a row, onto the tail, of an action missing in this chat), the
// collapse five seconds after a drag, a picked action running from its row, the card's place
// near the window edges, and screenshots.
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/features/chat/logic/composer_layout_notifier.h"
#include "app/features/chat/presentation/composer_action_menu.h"
#include "app/features/chat/presentation/composer_glyphs.h"
#include "app/framework/async/run_task.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/chat/presentation/composer_window.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <array>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Id = ComposerActionId;
using test::ComposerWindow;

// Lets a row list stand inside EXPECT_EQ: the commas of a bare brace list would split the macro's
// arguments, while the call's parentheses hold them together. A std::nullopt entry is the divider
// between the bar part and the menu part.
QList<ComposerMenuRow> menuRows(std::initializer_list<ComposerMenuRow> rows) { return QList<ComposerMenuRow>(rows); }

struct MenuFixture : ComposerWindow {
    MenuFixture() : ComposerWindow({900, 600}) {}
    // Each action that ran, with the global point handed to it, in the order of running.
    QList<std::pair<Id, QPointF>> taps;

    // The tap callback keeps a pointer to this fixture, so the fixture must stay in place for as
    // long as the menu holds the action. The glyph callback makes a new widget on each call.
    ComposerActionSpec action(Id id, const char* label, QString shortcut, ComposerGlyphKind kind) {
        return {id, QString::fromUtf8(label), std::move(shortcut),
                [kind](int size, const QColor& colour) { return new ComposerGlyph(kind, size, colour); },
                [this, id](QPointF at) { taps.append({id, at}); }};
    }
    // Attach is left out on purpose although the layout contains it: its row has no action behind
    // it and shows disabled. Without the screenshot action the list stands for a chat that doesn't
    // offer it.
    QList<ComposerActionSpec> actionList(bool withScreenshot = true) {
        QList<ComposerActionSpec> all{action(Id::quickPhrases, "Quick phrases", {}, ComposerGlyphKind::bolt),
                                      action(Id::emoji, "Emoji", {}, ComposerGlyphKind::emoji),
                                      action(Id::pickImage, "Choose image", {}, ComposerGlyphKind::image),
                                      action(Id::pickFile, "Choose file", {}, ComposerGlyphKind::file)};
        if (withScreenshot)
            all.insert(2, action(Id::screenshot, "Screenshot", QStringLiteral("Alt+A"), ComposerGlyphKind::screenshot));
        return all;
    }
    // The point is given in window coordinates and mapped to global ones. The task ends when the
    // menu closes, so a test keeps it, closes the menu and then passes it to runTask.
    QCoro::Task<void> open(bool withScreenshot = true, QPoint at = {120, 560}) {
        return showComposerActionMenu(window.get(), window->mapToGlobal(at), container, actionList(withScreenshot));
    }
    OverlayStack& stack() { return *OverlayStack::of(window.get()); }
    // Looked up afresh on each call through the top overlay; null when no overlay is open.
    ComposerActionCard* card() {
        OverlayRoute* top = stack().top();
        return top ? top->findChild<ComposerActionCard*>() : nullptr;
    }
    ComposerLayout saved() { return container.read(composerLayoutProvider).state(); }

    /// A dragged action entering the drop target of `index` and dropped there.
    void dropOnto(int index, Id id) {
        QWidget* target = card()->dropTarget(index);
        // A failed ASSERT leaves this helper but not the test that called it, so the caller's
        // later checks still run.
        ASSERT_NE(target, nullptr) << index;
        // Drag and drop events don't take ownership of their mime data, so it has to live until
        // both events have been delivered.
        std::unique_ptr<QMimeData> mime(ComposerActionCard::mimeFor(id));
        const QPoint centre = target->rect().center();
        // The enter event comes before the drop, as in a real drag, and it is what marks the
        // target as hovered. sendEvent delivers at once, so the result can be read on the next
        // line.
        QDragEnterEvent enter(centre, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_EQ(card()->hoveredTarget(), index);
        QDropEvent drop(QPointF(centre), Qt::MoveAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(target, &drop);
        EXPECT_TRUE(drop.isAccepted());
    }
    /// A whole drag of `id` ending on target `index`, then the frame that rebuilds the rows.
    void drag(Id id, int index) {
        // The drag has to begin before the target is looked up: it expands the list, and the index
        // counts the expanded rows, the divider included.
        card()->beginDrag(id);
        dropOnto(index, id);
        card()->endDrag();
        test::frames(2);
    }
    void close() {
        // The key goes to the widget with the focus, as it would from a keyboard, and to the
        // window when nothing has the focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Escape);
    }
};

TEST(ComposerActionMenuTest, the_default_layout_lists_the_overflow_actions_and_escape_closes) {
    MenuFixture f;
    auto opening = f.open();
    test::frames(1);
    ComposerActionCard* card = f.card();
    ASSERT_NE(card, nullptr);
    // Quick phrases, emoji and attach are in the bar by default, so the closed list holds just the
    // three actions that didn't fit there.
    EXPECT_EQ(card->shownRows(), menuRows({Id::screenshot, Id::pickImage, Id::pickFile}));
    EXPECT_FALSE(card->isExpanded());
    // The tail is the extra drop target behind the last row, so its index equals the number of
    // rows. That count covers the whole list, including rows not shown at the moment.
    EXPECT_TRUE(card->dropTarget(static_cast<int>(card->rows().size()))->isHidden()) << "no tail without a drag";
    ASSERT_NE(card->rowOf(Id::screenshot), nullptr);
    EXPECT_EQ(card->rowOf(Id::screenshot)->item().shortcut, QStringLiteral("Alt+A"));
    EXPECT_GE(card->rowOf(Id::pickFile)->width(), 160);
    f.close();
    runTask(std::move(opening));
    EXPECT_FALSE(f.stack().canPop());
    EXPECT_TRUE(f.taps.isEmpty());
}

TEST(ComposerActionMenuTest, dropping_choose_image_on_the_emoji_row_puts_it_in_the_bar_then_collapses_after_five_seconds) {
    MenuFixture f;
    auto opening = f.open();
    test::frames(1);
    ComposerActionCard* card = f.card();
    card->beginDrag(Id::pickImage);
    // Expanded, the bar's three actions take rows 0 to 2, the divider row 3 and the overflow rows
    // 4 to 6, which makes 7 the tail.
    EXPECT_EQ(card->shownRows(), menuRows({Id::quickPhrases, Id::emoji, Id::attach, std::nullopt, Id::screenshot,
                                           Id::pickImage, Id::pickFile}));
    EXPECT_FALSE(card->dropTarget(7)->isHidden()) << "the tail shows while dragging";
    EXPECT_EQ(card->dropTarget(3), nullptr) << "the divider takes no drops";
    f.dropOnto(1, Id::pickImage);
    // The drop itself clears the dragged action, before endDrag is called.
    EXPECT_EQ(card->dragged(), std::nullopt);
    card->endDrag();
    test::frames(2);

    // Dropping on row 1 puts the action in front of emoji, which had that place. The row lies
    // above the divider, so the bar grows from 3 to 4 actions and the menu part loses one.
    EXPECT_EQ(f.saved().order, (QList<Id>{Id::quickPhrases, Id::pickImage, Id::emoji, Id::attach, Id::screenshot, Id::pickFile}));
    EXPECT_EQ(f.saved().inlineCount, 4);
    EXPECT_EQ(card->shownRows(), menuRows({Id::quickPhrases, Id::pickImage, Id::emoji, Id::attach, std::nullopt,
                                           Id::screenshot, Id::pickFile}))
        << "the whole list stays after the drop";
    // Stops one millisecond short of the delay and then takes that last step, which pins the
    // collapse to the exact moment.
    f.scheduler->advance(ComposerActionCard::kCollapseDelay - std::chrono::milliseconds(1));
    EXPECT_TRUE(card->isExpanded());
    f.scheduler->advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(card->isExpanded());
    EXPECT_EQ(card->shownRows(), menuRows({Id::screenshot, Id::pickFile}));
    f.close();
    runTask(std::move(opening));
}

TEST(ComposerActionMenuTest, a_new_drag_within_five_seconds_keeps_the_list_open) {
    MenuFixture f;
    auto opening = f.open();
    test::frames(1);
    f.drag(Id::pickFile, 0);
    f.scheduler->advance(std::chrono::seconds(4));
    // This drag drops nothing, yet its end counts. At 8 seconds the first drag's wait would have
    // run out at 5; the new one began at 4 and runs out at 9.
    f.card()->beginDrag(Id::screenshot);
    f.card()->endDrag();
    f.scheduler->advance(std::chrono::seconds(4));
    EXPECT_TRUE(f.card()->isExpanded()) << "the second drag restarted the wait";
    f.scheduler->advance(std::chrono::seconds(1));
    EXPECT_FALSE(f.card()->isExpanded());
    f.close();
    runTask(std::move(opening));
}

TEST(ComposerActionMenuTest, the_tail_moves_an_action_to_the_end_and_a_missing_action_keeps_its_place_behind) {
    MenuFixture f;
    auto opening = f.open(false);
    test::frames(1);
    ComposerActionCard* card = f.card();
    EXPECT_EQ(card->shownRows(), menuRows({Id::pickImage, Id::pickFile})) << "no action, no row";
    EXPECT_EQ(card->rowOf(Id::screenshot), nullptr);
    // Rows: quick phrases, emoji, attach, divider, choose image, choose file; the tail is 6.
    f.drag(Id::pickImage, 6);
    // The listed actions are saved first, in their new order, and screenshot, which this chat
    // lacks, follows them. It started ahead of choose image and ends up last, but it isn't lost
    // from the saved layout.
    EXPECT_EQ(f.saved().order, (QList<Id>{Id::quickPhrases, Id::emoji, Id::attach, Id::pickFile, Id::pickImage, Id::screenshot}));
    // The move happened below the divider, so the number of actions in the bar stays the same.
    EXPECT_EQ(f.saved().inlineCount, 3);
    EXPECT_EQ(card->rows(), menuRows({Id::quickPhrases, Id::emoji, Id::attach, std::nullopt, Id::pickFile, Id::pickImage}));
    f.close();
    runTask(std::move(opening));
}

TEST(ComposerActionMenuTest, with_every_action_in_the_bar_the_whole_list_shows) {
    MenuFixture f;
    f.container.read(composerLayoutProvider).ensureLoaded();
    ComposerLayout all;
    all.order = {Id::quickPhrases, Id::emoji, Id::screenshot, Id::pickImage, Id::pickFile, Id::attach};
    // Equal to the number of actions, so nothing overflows. A list of overflow rows alone would be
    // empty, which is why the whole list shows without a drag.
    all.inlineCount = 6;
    f.container.read(composerLayoutProvider).apply(all);
    auto opening = f.open();
    test::frames(1);
    // The divider stays as the last row, with no menu part behind it.
    EXPECT_EQ(f.card()->shownRows(), menuRows({Id::quickPhrases, Id::emoji, Id::screenshot, Id::pickImage, Id::pickFile,
                                               Id::attach, std::nullopt}));
    EXPECT_FALSE(f.card()->rowOf(Id::attach)->isEnabled());
    f.close();
    runTask(std::move(opening));
}

TEST(ComposerActionMenuTest, a_drop_of_an_action_not_listed_changes_nothing) {
    MenuFixture f;
    auto opening = f.open(false);
    test::frames(1);
    const ComposerLayout before = f.saved();
    // The drop event is still accepted, as dropOnto checks; it is the layout that must stay
    // untouched, because screenshot has no row in this list.
    f.drag(Id::screenshot, 0);
    EXPECT_EQ(f.saved(), before);
    f.close();
    runTask(std::move(opening));
}

TEST(ComposerActionMenuTest, a_click_closes_the_menu_then_runs_the_action_from_the_rows_corner) {
    MenuFixture f;
    auto opening = f.open();
    test::frames(1);
    ContextMenuRow* row = f.card()->rowOf(Id::pickFile);
    // The row's bottom left corner in global coordinates, taken before the click because the row
    // goes away with the menu.
    const QPointF corner = row->mapToGlobal(QPointF(0, row->height()));
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, row->height() / 2));
    // No Escape here: the click itself closes the menu and lets the task end. The frames after it
    // leave time for the action to run.
    runTask(std::move(opening));
    test::frames(2);
    EXPECT_FALSE(f.stack().canPop());
    ASSERT_EQ(f.taps.size(), 1);
    EXPECT_EQ(f.taps[0].first, Id::pickFile);
    EXPECT_EQ(f.taps[0].second, corner);
}

TEST(ComposerActionMenuTest, pulling_a_row_with_the_mouse_drags_it_and_the_list_collapses_later) {
    MenuFixture f;
    auto opening = f.open();
    test::frames(1);
    ContextMenuRow* row = f.card()->rowOf(Id::pickImage);
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(40, 10));
    // A pull of 30 pixels down, well past Qt's usual start distance of 10. A move event names no
    // button of its own; the held one is in the set of pressed buttons.
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 40), row->mapToGlobal(QPointF(40, 40)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(row, &move);
    // The offscreen platform ends a drag at once, with nothing dropped.
    EXPECT_TRUE(f.card()->isExpanded());
    EXPECT_EQ(f.card()->dragged(), std::nullopt);
    // Still the default layout, since the drag ended without a drop.
    EXPECT_EQ(f.saved(), ComposerLayout{});
    f.scheduler->advance(ComposerActionCard::kCollapseDelay);
    EXPECT_FALSE(f.card()->isExpanded());
    // A press that turned into a drag must not run the action as a click would.
    EXPECT_TRUE(f.taps.isEmpty());
    f.close();
    runTask(std::move(opening));
}

TEST(ComposerActionMenuTest, the_card_grows_up_from_the_anchor_and_stays_inside_the_window) {
    struct Case {
        QPointF anchor;
        QPoint expected;
        const char* what;
    };
    const QSize window(900, 600);
    const QSize card(200, 150);
    // The card's bottom is 8 above the anchor: 500 - 8 - 150 = 342. Across, it keeps 16 from the
    // sides, so the right limit is 900 - 200 - 16 = 684. An anchor at 60 would give -98 and is
    // held at 24; one at 900 would give 742 and is held at 600 - 150 - 16 = 434.
    const std::array<Case, 5> cases{{
        {{300, 500}, {300, 342}, "8 above the anchor"},
        {{5, 500}, {16, 342}, "left edge"},
        {{880, 500}, {684, 342}, "right edge"},
        {{300, 60}, {300, 24}, "top edge"},
        {{300, 900}, {300, 434}, "below the window"},
    }};
    for (const Case& c : cases) EXPECT_EQ(composerActionMenuPosition(window, card, c.anchor), c.expected) << c.what;
}

TEST(ComposerActionMenuTest, gallery_light_and_dark_english_and_chinese) {
    const std::array<std::pair<const char*, bool>, 4> looks{
        {{"light_en", false}, {"dark_en", true}, {"light_zh", false}, {"dark_zh", true}}};
    for (const auto& [suffix, dark] : looks) {
        // Theme and language are global and are set before the fixture, so that the window and
        // menu are built with them.
        ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        setActiveLocale(QLocale(QString::fromUtf8(suffix).endsWith("zh") ? QLocale::Chinese : QLocale::English));
        MenuFixture f;
        auto opening = f.open();
        test::frames(2);
        EXPECT_FALSE(test::saveSnapshot(*f.window, QStringLiteral("composer_menu_") + suffix).isEmpty());
        f.card()->beginDrag(Id::pickImage);
        // Sets the hover mark directly, so the picture shows a drop target without sending a drag
        // event.
        f.card()->setHoveredTarget(1);
        test::frames(2);
        EXPECT_FALSE(test::saveSnapshot(*f.window, QStringLiteral("composer_menu_dragging_") + suffix).isEmpty());
        f.card()->endDrag();
        f.close();
        runTask(std::move(opening));
    }
    // Puts back the light theme and English, which tests later in the same process would otherwise
    // inherit from the last look.
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
    setActiveLocale(QLocale(QLocale::English));
}

}  // namespace
}  // namespace ostrel
