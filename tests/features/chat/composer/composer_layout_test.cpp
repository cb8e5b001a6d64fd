/*
 * Checks how the composer's actions are divided between a bar and a menu, from the stored JSON
 * through dragging to the rows shown. A layout is one order of actions plus the number that sit in
 * the bar; loading repairs both and keeps attach in the bar's last place. The notifier shows the
 * default until ensureLoaded() is called, and its stored key contains the user id. The drag and
 * view tests call plain functions and need no container.
 */
#include "app/features/chat/logic/composer_layout_notifier.h"
#include "tests/features/chat/composer/composer_test_support.h"

namespace ostrel {
namespace {

using namespace test;
using enum ComposerActionId;

const QSet<ComposerActionId> everything{quickPhrases, emoji, attach, screenshot, pickImage, pickFile};

class ComposerLayoutTest : public ComposerPrefsTest {};

TEST_F(ComposerLayoutTest, stored_layouts_load_with_attach_last_in_the_bar) {
    struct Case {
        const char* stored;
        QList<ComposerActionId> order;
        int inlineCount;
    };
    const ComposerLayout defaults;
    // Unknown, non-text and repeated entries are dropped, missing actions follow in default order,
    // and attach then moves to the bar's last slot. In the first case emoji leads, the missing
    // ones follow, and attach lands at index 5 - 1 = 4. A count of 0 becomes 1, 99 becomes 6, and
    // a count stored as text falls back to 3.
    const Case cases[] = {
        {R"({"order":["attach","emoji"],"inlineCount":5})",
         {emoji, quickPhrases, screenshot, pickImage, attach, pickFile}, 5},
        {R"({"order":["pick_file","bogus",3,"pick_file"],"inlineCount":0})",
         {attach, pickFile, quickPhrases, emoji, screenshot, pickImage}, 1},
        {R"({"order":[],"inlineCount":"4"})", defaults.order, 3},
        {R"({"inlineCount":99})", {quickPhrases, emoji, screenshot, pickImage, pickFile, attach}, 6},
        {R"(["not an object"])", defaults.order, 3},
        {"{broken", defaults.order, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        preferences->setString("chat_composer_layout_v1_usr_me", c.stored);
        signIn("usr_me");
        auto& notifier = container->read(composerLayoutProvider);
        notifier.ensureLoaded();
        EXPECT_EQ(notifier.state().order, c.order);
        EXPECT_EQ(notifier.state().inlineCount, c.inlineCount);
        signIn("");  // the next case builds a fresh, unloaded notifier
    }
}

TEST_F(ComposerLayoutTest, applied_layout_survives_a_restart_per_user) {
    signIn("usr_me");
    const ComposerLayout dragged = applyComposerDrag(everything, ComposerLayout{}, 0, 5);
    container->read(composerLayoutProvider).apply(dragged);
    // restart() flushes the old store first, so the applied layout is in the file before the new
    // store reads it.
    restart();
    signIn("usr_me");
    auto& notifier = container->read(composerLayoutProvider);
    EXPECT_EQ(notifier.state(), ComposerLayout{}) << "the default shows until loaded";
    notifier.ensureLoaded();
    EXPECT_EQ(notifier.state(), dragged);
}

TEST(ComposerLayoutDragTest, drags_move_actions_between_bar_and_menu) {
    // Rows of the default layout: quickPhrases, emoji, attach, <divider>, screenshot, pickImage, pickFile.
    struct Case {
        const char* name;
        QSet<ComposerActionId> available;
        int target;
        int dragged;
        QList<ComposerActionId> order;
        int inlineCount;
    };
    const ComposerLayout defaults;
    // The divider takes up row 3, so row 5 is pickImage although its index in the order is 4.
    // Moving it to row 0 raises the bar count from 3 to 4. In the last case unavailable actions
    // have no row, so pickFile is row 4, and the two hidden actions are put back at the end.
    const Case cases[] = {
        {"a menu action dragged into the bar grows it", everything, 0, 5,
         {pickImage, quickPhrases, emoji, attach, screenshot, pickFile}, 4},
        {"attach dragged below the divider comes back to the end of the bar", everything, 6, 2,
         {quickPhrases, emoji, attach, screenshot, pickImage, pickFile}, 3},
        {"a bar action dragged into the menu", everything, 6, 0,
         {emoji, attach, screenshot, pickImage, pickFile, quickPhrases}, 2},
        {"the divider row does not move", everything, 0, 3, defaults.order, 3},
        {"a row past the end does not move", everything, 0, 7, defaults.order, 3},
        {"unavailable actions stay at the end of the menu", {quickPhrases, emoji, attach, pickFile}, 0, 4,
         {pickFile, quickPhrases, emoji, attach, screenshot, pickImage}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ComposerLayout next = applyComposerDrag(c.available, defaults, c.target, c.dragged);
        EXPECT_EQ(next.order, c.order);
        EXPECT_EQ(next.inlineCount, c.inlineCount);
    }
}

TEST(ComposerLayoutViewTest, view_keeps_positions_of_unavailable_actions) {
    ComposerLayout layout;
    layout.order = {screenshot, quickPhrases, attach, emoji, pickImage, pickFile};
    // The default bar count of 3 covers screenshot, quickPhrases and attach. Screenshot is
    // unavailable, yet its slot is not given away: the bar shows two actions and emoji stays in
    // the menu.
    const ComposerLayoutView view = composerLayoutView(layout, {quickPhrases, attach, emoji, pickFile});
    EXPECT_EQ(view.inlineActions, (QList<ComposerActionId>{quickPhrases, attach}));
    EXPECT_EQ(view.overflow, (QList<ComposerActionId>{emoji, pickFile}));
    // The empty entry is the divider between bar and menu.
    EXPECT_EQ(composerMenuRows(view),
              (QList<ComposerMenuRow>{quickPhrases, attach, std::nullopt, emoji, pickFile}));
}

}  // namespace
}  // namespace ostrel
