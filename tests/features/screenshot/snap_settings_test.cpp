// The screenshot pane of the settings window: recording a shortcut, what the overlay is told and
// what the user hears when the desktop refuses it, the directive rows and the editor.
#include "tests/features/screenshot/screenshot_fixture.h"

#include "app/core/widgets/app_button.h"
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/features/screenshot/presentation/desktop/snap_settings_desktop.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace test;

// Puts the page in a real shown window on top of the store fixture. A test prepares the stored
// actions, the friends or the host handler first and calls show() afterwards, because the page is
// built from the container at that point. The window owns the page as its Qt parent, so `page` is
// a borrowed pointer that stays null until show() has run. Being a member of the derived struct,
// the window is destroyed before the base fixture and its container.
struct PageFixture : StoreFixture {
    std::unique_ptr<QWidget> window;
    SnapSettingsDesktop* page = nullptr;

    SnapSettingsDesktop& show() {
        window = makeKitCanvas();
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        page = new SnapSettingsDesktop(*container, window.get());
        column->addWidget(page);
        window->resize(640, 720);
        window->show();
        page->renderNow();
        frames(3);
        return *page;
    }
    // Filters the recorded host calls anew each time, so the result is a snapshot of the pushes so
    // far. It can be empty, so check that before calling last().
    QList<MethodCall> configures() const {
        QList<MethodCall> out;
        for (const MethodCall& call : host.calls)
            if (call.method == QStringLiteral("configure")) out.append(call);
        return out;
    }
    // The key goes to the shortcut row, not to the page, and show() must have run first.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(page->shortcutRow(), Qt::Key(key), modifiers);
        frames(2);
    }
};

TEST(SnapSettingsShortcut, recording_takes_a_combination_ignores_a_bare_key_and_ends_on_escape) {
    PageFixture f;
    SnapSettingsDesktop& page = f.show();
    EXPECT_EQ(page.shortcutText(), QStringLiteral("Alt+Shift+S"));

    page.startRecording();
    EXPECT_EQ(page.shortcutText(), QStringLiteral("Press a new shortcut…"));
    // Escape carries no modifier either, yet it ends the recording where the bare keys below are
    // merely ignored.
    f.press(Qt::Key_Escape);
    EXPECT_FALSE(page.recording());
    EXPECT_EQ(page.shortcutText(), QStringLiteral("Alt+Shift+S"));

    page.startRecording();
    for (const int bare : {int(Qt::Key_K), int(Qt::Key_Control), int(Qt::Key_Shift)}) f.press(bare);
    // A modifier is not enough by itself: Ctrl+Space is turned down too, and the recording goes
    // on.
    f.press(Qt::Key_Space, Qt::ControlModifier);
    EXPECT_TRUE(page.recording());
    EXPECT_TRUE(f.configures().isEmpty());

    // Qt::Key_K is 75 and Ctrl with Meta comes to 10, so this press must appear as {10, 75} in the
    // provider's state and in the arguments pushed to the host, with 75 also in the preferences.
    f.press(Qt::Key_K, Qt::ControlModifier | Qt::MetaModifier);
    // The push comes some time after the key press. The wait is an ASSERT because last() below
    // needs a non-empty list.
    ASSERT_TRUE(waitUntil([&] { return !f.configures().isEmpty(); }));
    EXPECT_FALSE(page.recording());
    EXPECT_EQ(f.container->read(snapHotkeyProvider).state(), (SnapHotkey{10, 75}));
    EXPECT_EQ(f.preferences->getInt(kSnapHotkeyKeyKey), 75);
    EXPECT_EQ(channelInt(f.configures().last().argument("hotkeyKey")), 75);
    EXPECT_EQ(channelInt(f.configures().last().argument("hotkeyModifiers")), 10);
    frames(2);
    EXPECT_EQ(page.shortcutText(), QStringLiteral("Meta+Ctrl+K"));
    EXPECT_TRUE(f.snacks->shown.isEmpty());
}

TEST(SnapSettingsShortcut, a_refused_shortcut_stays_and_the_user_hears_why) {
    struct Case {
        bool sessionHasShortcuts;
        const char* text;
    };
    const Case cases[] = {{true, "Another app already uses that shortcut"},
                          {false, "This desktop doesn't let apps use a global shortcut"}};
    for (const Case& c : cases) {
        PageFixture f;
        // Replaces the host's answers before the page exists. Calls are still recorded, but only
        // hotkeyAvailable can answer true; anything else, configure included, gets false. Both
        // cases are therefore refusals, and the answer to hotkeyAvailable alone decides which of
        // the two texts the user gets.
        f.host.bus.setHandler(ChannelSide::Host, QStringLiteral("screenshot"),
                              [&f, &c](MethodCall call) -> QCoro::Task<QVariant> {
                                  f.host.calls.append(call);
                                  co_return call.method == QStringLiteral("hotkeyAvailable") ? c.sessionHasShortcuts : false;
                              });
        SnapSettingsDesktop& page = f.show();
        runTask(page.applyHotkey(2, 112));
        ASSERT_EQ(f.snacks->shown.size(), 1) << c.text;
        EXPECT_EQ(f.snacks->shown[0], std::make_pair(QString::fromUtf8(c.text), AppSnackType::warning));
        // The refusal does not roll the choice back: {2, 112} remains the stored shortcut.
        EXPECT_EQ(f.container->read(snapHotkeyProvider).state(), (SnapHotkey{2, 112}));
    }
}

TEST(SnapSettingsRows, an_action_whose_agent_is_gone_is_marked_and_still_editable) {
    PageFixture f;
    // Action b is bound to agt_9, but only agt_1 is loaded below, so b has no agent to resolve to.
    f.store(Json::array({directiveJson("a", "Fix", "agt_1", "look"), directiveJson("b", "Gone", "agt_9")}));
    f.loadFriends({agent("agt_1", "Helper")});
    SnapSettingsDesktop& page = f.show();
    ASSERT_TRUE(waitUntil([&] { return page.rows().size() == 2; }));
    EXPECT_TRUE(page.rows()[0]->valid());
    EXPECT_EQ(page.rows()[0]->subtitle(), QStringLiteral("Send to Helper ·「look」"));
    EXPECT_FALSE(page.rows()[1]->valid());
    EXPECT_EQ(page.rows()[1]->subtitle(), QStringLiteral("The agent it was bound to no longer exists"));
    saveSnapshot(*f.window, QStringLiteral("snap_settings_rows"));

    // The fake sheet closes with true, the value the editor closes with after a save, so no real
    // editor has to be filled in here.
    f.sheets->closeValue = true;
    runTask(page.edit(page.rows()[1]->entry().directive));
    ASSERT_EQ(f.sheets->titles, QStringList{"Edit screenshot action"});
    // The recorded calls are not cleared in this test, so this is the total since the fixture was
    // made, not just what followed the edit.
    EXPECT_EQ(f.configures().size(), 1);
}

TEST(SnapSettingsRows, the_row_buttons_only_react_while_the_pointer_is_over_the_row) {
    int edits = 0;
    int deletes = 0;
    SnapDirectiveRow row(ResolvedSnapDirective{{"a", "Fix", "agt_1", ""}, Friendship{.id = "agt_1"}}, [&] { ++edits; },
                         [&] { ++deletes; });
    row.resize(400, 60);
    row.show();
    frames(1);
    // Wherever the window system put the pointer, it is not over the row now.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&row, &leave);
    QTest::mouseClick(row.editButton(), Qt::LeftButton);
    QTest::mouseClick(row.deleteButton(), Qt::LeftButton);
    // The counters only go up, so a sum of zero proves that neither callback ran.
    EXPECT_EQ(edits + deletes, 0);

    // Sets the hover state directly, so the result does not depend on the real pointer.
    row.setHovered(true);
    QTest::mouseClick(row.editButton(), Qt::LeftButton);
    QTest::mouseClick(row.deleteButton(), Qt::LeftButton);
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(deletes, 1);
    row.setHovered(false);
    EXPECT_FALSE(row.editButton()->isEnabled());
}

TEST(SnapSettingsRows, a_drop_moves_the_action_to_its_final_place_and_pushes) {
    PageFixture f;
    f.store(Json::array({directiveJson("a", "A", "x"), directiveJson("b", "B", "x"), directiveJson("c", "C", "x")}));
    SnapSettingsDesktop& page = f.show();
    ASSERT_TRUE(waitUntil([&] { return page.rows().size() == 3; }));
    // Drag the first row's grip below the last row.
    ReorderGrip* grip = page.rows()[0]->grip();
    const QPoint start = grip->rect().center();
    QTest::mousePress(grip, Qt::LeftButton, {}, start);
    // The distance from the first row's top to the last row's bottom, plus 4 to end clearly below
    // it. Three rows 60 high without gaps would give 179 - 0 + 4 = 183.
    const int below = page.rows()[2]->geometry().bottom() - page.rows()[0]->geometry().top() + 4;
    // Built by hand so that the move reports the left button as held, which is what makes it a
    // drag. The button that caused the event is NoButton, as for any move.
    QMouseEvent move(QEvent::MouseMove, start + QPoint(0, below), grip->mapToGlobal(start + QPoint(0, below)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grip, &move);
    QTest::mouseRelease(grip, Qt::LeftButton, {}, start + QPoint(0, below));
    ASSERT_TRUE(waitUntil([&] { return !f.configures().isEmpty(); }));
    // A goes from index 0 to index 2, its place after its own removal, not to index 3 as counted
    // in the old list.
    EXPECT_EQ(f.names(), (QStringList{"B", "C", "A"}));
}

TEST(SnapDirectiveEditorTest, save_waits_for_an_agent_a_name_and_a_task_and_closes_with_true) {
    PageFixture f;
    // The list mixes three agents with one person, and agt_3 has a second name that differs from
    // its first.
    f.loadFriends({agent("agt_2", "bob"), Friendship{.id = "u_3", .nickname = "Human"}, agent("agt_1", "Alice"),
                   agent("agt_3", "Zed", "Carol")});
    SnapDirectiveEditor editor(*f.container, std::nullopt);
    editor.show();
    // The person is left out and agt_3 goes by Carol, not Zed. Upper case sorts before lower case,
    // so bob comes after Carol.
    EXPECT_EQ(editor.agentChoices(), (QList<std::pair<QString, QString>>{{"agt_1", "Alice"}, {"agt_3", "Carol"}, {"agt_2", "bob"}}));

    QTest::keyClicks(editor.nameField(), QStringLiteral("A name far too long"));
    // Typing stops at 12 characters, spaces included.
    EXPECT_EQ(editor.nameField()->text(), QStringLiteral("A name far t"));
    editor.setAgentId(QStringLiteral("agt_1"));
    // Name and agent are set by now, so the task is all that is missing, and three spaces do not
    // count as one.
    QTest::keyClicks(editor.captionField(), QStringLiteral("   "));
    EXPECT_FALSE(editor.canSave());
    EXPECT_FALSE(editor.saveButton()->isEnabled());
    // This is added after the spaces, so the field holds blanks on both sides; the saved caption
    // below has them trimmed.
    QTest::keyClicks(editor.captionField(), QStringLiteral("Explain it "));
    EXPECT_TRUE(editor.canSave());
    EXPECT_TRUE(editor.saveButton()->isEnabled());

    runTask(editor.save());
    ASSERT_EQ(f.directives().state().size(), 1);
    EXPECT_EQ(f.directives().state()[0].name, QStringLiteral("A name far t"));
    EXPECT_EQ(f.directives().state()[0].caption, QStringLiteral("Explain it"));
    EXPECT_EQ(f.navigator->popped, QVariantList{true});
}

}  // namespace
}  // namespace ostrel
