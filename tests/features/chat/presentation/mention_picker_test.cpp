// The composer's pickers: when "@" and "/" open them, the member list and its order, keyboard
// handling, what a pick writes (also over an open preedit), the row menu's pins, placement, the
// slash list, glyph insertion, and screenshots above a text field.
#include "app/features/chat/logic/mention_pins_notifier.h"
#include "app/features/chat/logic/quick_commands_notifier.h"
#include "app/features/chat/logic/slash_command_notifiers.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/features/chat/presentation/composer_picker_card.h"
#include "app/features/chat/presentation/mention_member_overlay.h"
#include "app/features/chat/presentation/mention_overlay_controller.h"
#include "app/features/chat/presentation/slash_command_overlay.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/chat/presentation/composer_window.h"

#include <QInputMethodEvent>
#include <QTextBlock>
#include <QTextLayout>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::ComposerWindow;

// The ids come back in list order, with "all" as the id of the everyone entry, so one comparison
// in a test checks both who is offered and how the list is sorted.
QStringList entryIds(const MentionMemberOverlay* list) {
    QStringList ids;
    for (const MentionEntry& entry : list->entries()) ids.append(entry.userId);
    return ids;
}

// Gives the commands in the order the list shows them, so a single comparison covers the filter as
// well as the sorting.
QStringList commands(const SlashCommandOverlay* list) {
    QStringList out;
    for (const SlashCandidate& candidate : list->candidates()) out.append(candidate.cmd);
    return out;
}

// A composer window with a picker controller attached. The controller is a member of the derived
// struct, so it is destroyed before the base, whose container, binding and composer box it was
// given.
struct PickerFixture : ComposerWindow {
    explicit PickerFixture(bool group = true, QSize size = {720, 480}) : ComposerWindow(size) {
        // "g1" is the chat id the controller works under. Pins written or read by the tests must
        // use the same id, or the member list will not reflect them.
        controller = std::make_unique<MentionOverlayController>(
            MentionOverlayInputs{&container, binding, composerBox, QStringLiteral("g1"), group, true});
    }
    std::unique_ptr<MentionOverlayController> controller;
};

// The two triggers follow different rules. "@" opens in a group even straight after a letter,
// while "/" works in any chat but not directly after a letter, a digit or one of the marks tried
// here.
TEST(ComposerTriggerTest, at_and_slash_open_where_a_word_may_start) {
    struct Case {
        const char* text;
        bool group;
        std::optional<ComposerTrigger> trigger;
    };
    // Both helpers wrap the trigger in an optional, so that the table can hold "opens here" and
    // std::nullopt in one column and compare either with the computed result.
    const auto mention = [](int at) { return std::optional(ComposerTrigger{at, ComposerTriggerKind::mention}); };
    const auto slash = [](int at) { return std::optional(ComposerTrigger{at, ComposerTriggerKind::slash}); };
    // The number is the index of the trigger character: in "hi /" the slash is at 3, after the
    // space, and in "mail@" the sign is at 4.
    const Case cases[] = {
        {"@", true, mention(0)},       {"@", false, std::nullopt},   {"mail@", true, mention(4)},
        {"/", true, slash(0)},         {"/", false, slash(0)},       {"hi /", true, slash(3)},
        {"a/", true, std::nullopt},    {"1/", true, std::nullopt},   {"http:/", true, std::nullopt},
        {"./", true, std::nullopt},    {"//", true, std::nullopt},   {"\"/", true, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // The caret stands at the end of the text and no trigger was open before, so each row
        // tests opening and not staying open.
        EXPECT_EQ(computeComposerTrigger(text, int(text.size()), std::nullopt, c.group, true), c.trigger) << c.text;
    }
    // A trigger that is already open is passed back in. In "hi @an" the sign is at 3, so with the
    // caret at 6 the query is characters 4 and 5, "an". A caret at 2 lies before the sign and
    // gives an empty query.
    const ComposerTrigger open{3, ComposerTriggerKind::mention};
    EXPECT_EQ(computeComposerTrigger(QStringLiteral("hi @an"), 6, open, true, true), open) << "the query grows";
    EXPECT_EQ(computeComposerTrigger(QStringLiteral("hi @an "), 7, open, true, true), std::nullopt) << "a space closes";
    EXPECT_EQ(composerTriggerQuery(QStringLiteral("hi @an"), 6, open), QStringLiteral("an"));
    EXPECT_EQ(composerTriggerQuery(QStringLiteral("hi @an"), 2, open), QString());
}

// The query is matched without regard to case against the word "all", the label passed in and a
// Chinese word, even though the label here is English. "alls" runs past "all" and fits none of
// them.
TEST(MentionPickerTest, the_all_members_entry_fits_these_queries) {
    const std::pair<const char*, bool> cases[] = {
        {"", true}, {"all", true}, {"a", true}, {"AL", true}, {"所有", true}, {"Every", true}, {"b", false}, {"alls", false},
    };
    for (const auto& [query, kept] : cases)
        EXPECT_EQ(mentionQueryMatchesAll(QString::fromUtf8(query), QStringLiteral("Everyone")), kept) << query;
}

// The second number is the distance from the window's bottom. With the caret's top at 500 in a
// window 600 high it is 600 - 500 + 8 = 108; from a composer whose top is at 480 it is 600 - 480 +
// 8 = 128.
TEST(MentionPickerTest, placement_follows_the_caret_and_else_the_composer) {
    const QSize window(800, 600);
    EXPECT_EQ(placeComposerPicker(window, QRect(100, 500, 2, 18), std::nullopt), (ComposerPickerPlacement{100, 108}));
    EXPECT_EQ(placeComposerPicker(window, QRect(700, 500, 2, 18), std::nullopt).left, 800 - 280 - 12);
    EXPECT_EQ(placeComposerPicker(window, QRect(2, 500, 2, 18), std::nullopt).left, 12);
    // The right limit would be 300 - 280 - 12 = 8 here, which is less than the left margin of 12;
    // the left margin wins.
    EXPECT_EQ(placeComposerPicker(QSize(300, 600), QRect(100, 500, 2, 18), std::nullopt).left, 12) << "narrow window";
    EXPECT_EQ(placeComposerPicker(window, std::nullopt, QRect(0, 480, 800, 120)), (ComposerPickerPlacement{12, 128}));
    EXPECT_EQ(placeComposerPicker(window, std::nullopt, std::nullopt), (ComposerPickerPlacement{12, 88}));
}

TEST(MentionPickerTest, at_in_a_direct_chat_opens_nothing) {
    PickerFixture f(false);
    f.type(QStringLiteral("@"));
    EXPECT_FALSE(f.controller->isPickerOpen());
}

// Follows one list through a growing query. The list pointer is taken once and read after each
// letter, so the test also relies on the list being updated in place while the picker is open.
TEST(MentionPickerTest, members_list_everyone_then_pins_then_the_rest_and_filter_by_name) {
    PickerFixture f;
    f.container.read(mentionPinsProvider).pin(QStringLiteral("g1"), QStringLiteral("u3"));
    f.type(QStringLiteral("hi @"));
    ASSERT_TRUE(f.controller->isPickerOpen());
    MentionMemberOverlay* list = f.controller->mentionList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(entryIds(list), (QStringList{"all", "u3", "u1", "u2"})) << "the user is not offered";
    EXPECT_EQ(list->entries()[1].display, QStringLiteral("Cara the Agent")) << "the group nickname wins";
    EXPECT_TRUE(list->rows()[1]->isPinned());
    EXPECT_FALSE(list->rows()[2]->isPinned());

    f.type(QStringLiteral("a"));
    // "a" keeps "all", Cara and Ann. With "an", neither "all" nor "Cara the Agent" holds the query
    // any more, which leaves Ann alone.
    EXPECT_EQ(entryIds(list), (QStringList{"all", "u3", "u1"}));
    f.type(QStringLiteral("n"));
    EXPECT_EQ(entryIds(list), (QStringList{"u1"}));
    f.type(QStringLiteral("x"));
    EXPECT_TRUE(list->entries().isEmpty());
    f.type(QStringLiteral(" "));
    EXPECT_FALSE(f.controller->isPickerOpen()) << "a space closes the picker";
}

// The highlight is an index into four entries, 0 to 3, and starts at none. Return is swallowed
// while nothing is highlighted, so a half-typed mention is neither sent nor broken by a newline.
TEST(MentionPickerTest, keys_move_the_highlight_without_wrapping_and_enter_alone_picks_nothing) {
    PickerFixture f;
    f.type(QStringLiteral("@"));
    MentionMemberOverlay* list = f.controller->mentionList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->entries().size(), 4);

    f.press(Qt::Key_Return);
    EXPECT_EQ(f.text.text(), QStringLiteral("@")) << "consumed: no newline, no pick";
    EXPECT_TRUE(f.controller->isPickerOpen());

    f.press(Qt::Key_Up);
    EXPECT_EQ(list->highlighted(), 3) << "up from none: the last";
    f.press(Qt::Key_Down);
    EXPECT_EQ(list->highlighted(), 3) << "no wrap at the end";
    // From index 3 three presses reach 0; the other two would show a wrap to the end if there were
    // one.
    for (int i = 0; i < 5; ++i) f.press(Qt::Key_Up);
    EXPECT_EQ(list->highlighted(), 0) << "no wrap at the start";
    EXPECT_TRUE(list->rows()[0]->isHighlighted());

    // Moves from the everyone entry at 0 to Ann at 1. Qt::Key_Enter is the keypad's key, so this
    // also checks that it picks just as Return would.
    f.press(Qt::Key_Down);
    f.press(Qt::Key_Enter);
    EXPECT_EQ(f.text.text(), QStringLiteral("@Ann "));
    EXPECT_FALSE(f.controller->isPickerOpen());

    // The pick left a space after the mention, and the new "@" opens a second picker there. Escape
    // closes it and leaves the typed sign in the text.
    f.type(QStringLiteral("@"));
    ASSERT_TRUE(f.controller->isPickerOpen());
    f.press(Qt::Key_Escape);
    EXPECT_FALSE(f.controller->isPickerOpen());
    EXPECT_EQ(f.text.text(), QStringLiteral("@Ann @"));
}

// A pick in the middle of a text must change only the sign and the query, and must leave the
// model, the field's caret, the mention runs and the drawn formats in agreement.
TEST(MentionPickerTest, a_pick_replaces_the_at_and_query_and_puts_the_caret_after_the_mention) {
    PickerFixture f;
    // There are two spaces between the words. Home and three steps right put the caret between
    // them, at 3, so that typing "@bo" gives "hi @bo later" with the caret at 6.
    f.type(QStringLiteral("hi  later"));
    QTest::keyClick(f.field, Qt::Key_Home);
    for (int i = 0; i < 3; ++i) f.press(Qt::Key_Right);
    f.type(QStringLiteral("@bo"));
    ASSERT_EQ(f.text.value().selectionBase, 6);
    ASSERT_TRUE(f.controller->isPickerOpen());
    MentionMemberOverlay* list = f.controller->mentionList();
    ASSERT_EQ(entryIds(list), QStringList{"u2"});
    QTest::mouseClick(list->rows()[0], Qt::LeftButton);
    test::frames(2);
    EXPECT_EQ(f.text.text(), QStringLiteral("hi @Bob  later"));
    // The mention starts at 3, "@Bob" takes 4 and the added space 1, so the caret lands at 8. The
    // space that was there before stays, hence two spaces before "later".
    EXPECT_EQ(f.text.value().selectionBase, 8);
    EXPECT_EQ(f.field->textCursor().position(), 8);
    ASSERT_EQ(f.text.runs().size(), 1);
    // The run covers 3 up to but not including 7: the "@" and the name, without the space that
    // follows.
    EXPECT_EQ(f.text.runs()[0], (MentionRun{3, 7, "u2", "Bob"}));
    EXPECT_EQ(QApplication::focusWidget(), f.field);
    EXPECT_FALSE(f.controller->isPickerOpen());

    // The field draws the mention from the model's spans, and only the mention.
    const QList<QTextLayout::FormatRange> formats = f.field->document()->firstBlock().layout()->formats();
    ASSERT_EQ(formats.size(), 1);
    EXPECT_EQ(formats[0].start, 3);
    EXPECT_EQ(formats[0].length, 4);
    EXPECT_EQ(formats[0].format.foreground().color(), ThemeContext::instance().palette().accent);
}

// While an input method composes, its letters are part of the model's text and of the query,
// though they are not committed. A pick has to replace them and end the composition, or "an" would
// stay behind the mention.
TEST(MentionPickerTest, a_pick_during_a_preedit_takes_the_composed_query_too) {
    PickerFixture f;
    f.type(QStringLiteral("@"));
    QInputMethodEvent preedit(QStringLiteral("an"), {});
    QApplication::sendEvent(f.field, &preedit);
    test::frames(2);
    ASSERT_TRUE(f.text.value().isComposing());
    ASSERT_TRUE(f.controller->isPickerOpen());
    MentionMemberOverlay* list = f.controller->mentionList();
    ASSERT_EQ(entryIds(list), QStringList{"u1"});
    // The key goes straight to the controller so that its answer can be seen: false means it did
    // not take the key, which leaves Return free to confirm the composition.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    EXPECT_FALSE(f.controller->handlePickerNavKey(&enter)) << "keys belong to the input method while it composes";
    QTest::mouseClick(list->rows()[0], Qt::LeftButton);
    test::frames(2);
    EXPECT_EQ(f.text.text(), QStringLiteral("@Ann "));
    EXPECT_EQ(f.text.value().selectionBase, 5);
    EXPECT_FALSE(f.text.value().isComposing());
}

// While the row menu is open the controller consumes keys without moving the highlight behind it.
// Choosing Pin stores the member under "g1" and moves it up to just after the everyone entry.
TEST(MentionPickerTest, the_row_menu_pins_a_member_to_the_top) {
    PickerFixture f;
    f.type(QStringLiteral("@"));
    MentionMemberOverlay* list = f.controller->mentionList();
    ASSERT_EQ(entryIds(list), (QStringList{"all", "u1", "u2", "u3"}));
    // Row 2 is u2, since the unpinned order is all, u1, u2, u3.
    QTest::mouseClick(list->rows()[2], Qt::RightButton);
    ASSERT_TRUE(f.controller->isRowMenuOpen());
    auto* item = f.window->findChild<ContextMenuRow*>(QStringLiteral("composerPickerPinItem"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->item().label, QStringLiteral("Pin"));
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    EXPECT_TRUE(f.controller->handlePickerNavKey(&down)) << "the menu takes every key";
    EXPECT_EQ(list->highlighted(), -1);
    QTest::mouseClick(item, Qt::LeftButton);
    test::frames(2);
    EXPECT_FALSE(f.controller->isRowMenuOpen());
    EXPECT_EQ(f.container.read(mentionPinsProvider).pinsFor(QStringLiteral("g1")), QStringList{"u2"});
    EXPECT_EQ(entryIds(f.controller->mentionList()), (QStringList{"all", "u2", "u1", "u3"}));
}

// The caret is moved to the start first, to show that the mention still goes to the end. "hello"
// does not end in a space, so one is added before "@Ann". The second call has no name and changes
// nothing.
TEST(MentionPickerTest, a_mention_from_an_avatar_goes_at_the_end_after_a_space) {
    PickerFixture f;
    f.type(QStringLiteral("hello"));
    QTest::keyClick(f.field, Qt::Key_Home);
    f.controller->mentionFromAvatar(QStringLiteral("u1"), QStringLiteral("Ann"));
    f.controller->mentionFromAvatar(QStringLiteral("u2"), QString());
    test::frames(1);
    EXPECT_EQ(f.text.text(), QStringLiteral("hello @Ann "));
    EXPECT_EQ(f.text.runs().size(), 1);
}

// Writing into the text in the middle of a composition would disturb the input method. The mention
// is therefore held back and added once the commit has arrived, after the committed character, and
// the field and the model must then show the same text.
TEST(MentionPickerTest, program_writes_wait_for_the_input_method) {
    PickerFixture f;
    f.type(QStringLiteral("hi "));
    QInputMethodEvent preedit(QStringLiteral("ni"), {});
    QApplication::sendEvent(f.field, &preedit);
    test::frames(1);
    f.controller->mentionFromAvatar(QStringLiteral("u1"), QStringLiteral("Ann"));
    EXPECT_EQ(f.text.text(), QStringLiteral("hi ni")) << "the composition is left alone";
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你"));
    QApplication::sendEvent(f.field, &commit);
    test::frames(2);
    EXPECT_EQ(f.text.text(), QString::fromUtf8("hi 你 @Ann "));
    EXPECT_EQ(f.field->toPlainText(), f.text.text());
}

// With the field gone, a text that would open the picker must not open it, and a mention from an
// avatar must not be written to the model.
TEST(MentionPickerTest, the_controller_outlives_its_field_quietly) {
    PickerFixture f;
    f.type(QStringLiteral("@"));
    ASSERT_TRUE(f.controller->isPickerOpen());
    delete f.field;
    f.text.setText(QStringLiteral("@a"));
    test::frames(1);
    EXPECT_FALSE(f.controller->isPickerOpen());
    f.controller->mentionFromAvatar(QStringLiteral("u1"), QStringLiteral("Ann"));
    EXPECT_EQ(f.text.text(), QStringLiteral("@a"));
}

TEST(MentionPickerTest, the_picker_sits_above_the_caret_line) {
    PickerFixture f;
    f.type(QStringLiteral("@"));
    ASSERT_TRUE(f.controller->isPickerOpen());
    // Index 0 is the place of the "@" and not the current caret behind it, so this is the point
    // the picker is lined up with.
    const std::optional<QRect> caret = f.binding->caretRectInWindow(0);
    ASSERT_TRUE(caret.has_value());
    const QRect picker = f.controller->pickerGeometry();
    // QRect::bottom() is top + height - 1, so the 1 is added back to get the real edge. The picker
    // then ends 8 above the line.
    EXPECT_EQ(picker.bottom() + 1, caret->top() - 8);
    EXPECT_EQ(picker.left(), std::max(12, caret->x()));
    EXPECT_EQ(picker.width(), 280);
    EXPECT_LE(picker.height(), ComposerPickerCard::kMaxHeight);
}

// A phrase's name is what is typed after the slash and its content is what a pick inserts. A
// phrase without content inserts the command itself.
struct SlashFixture : PickerFixture {
    void addPhrase(const QString& name, std::optional<QString> content) {
        container.read(quickCommandsProvider).add(std::move(content), std::nullopt, name, QuickCommandScope::agents);
    }
};

TEST(SlashPickerTest, slash_opens_only_with_candidates) {
    SlashFixture f;
    f.type(QStringLiteral("/"));
    EXPECT_FALSE(f.controller->isPickerOpen()) << "no phrases and no recents";
    // The slash has to go before it is typed again, because the candidates are added while the
    // picker is closed and it is the new slash that opens it.
    f.press(Qt::Key_Backspace);
    f.addPhrase(QStringLiteral("plain words"), std::nullopt);
    f.addPhrase(QStringLiteral("/deploy"), QStringLiteral("run the deploy"));
    f.container.read(slashRecentsProvider).record(QStringLiteral("/help"), 100);
    f.type(QStringLiteral("/"));
    ASSERT_TRUE(f.controller->isPickerOpen());
    SlashCommandOverlay* list = f.controller->slashList();
    ASSERT_NE(list, nullptr);
    // "plain words" does not begin with a slash and is left out. The recently used "/help" stands
    // ahead of the phrase.
    EXPECT_EQ(commands(list), (QStringList{"/help", "/deploy"}));
    f.type(QStringLiteral("DE"));
    EXPECT_EQ(commands(list), QStringList{"/deploy"}) << "case-insensitive prefix";
    f.type(QStringLiteral("x"));
    EXPECT_FALSE(f.controller->isPickerOpen()) << "no candidate left";
}

// Covers both kinds of candidate: a phrase with content puts that content in, while a recent
// command known by name alone is written as it is. Both end in a space.
TEST(SlashPickerTest, a_pick_inserts_the_content_or_the_command_and_a_space) {
    SlashFixture f;
    f.addPhrase(QStringLiteral("/deploy"), QStringLiteral("run the deploy"));
    f.container.read(slashRecentsProvider).record(QStringLiteral("/help"), 100);
    f.type(QStringLiteral("ok /dep"));
    ASSERT_EQ(commands(f.controller->slashList()), QStringList{"/deploy"});
    f.press(Qt::Key_Down);
    f.press(Qt::Key_Return);
    EXPECT_EQ(f.text.text(), QStringLiteral("ok run the deploy "));
    // The slash was at 3, the content is 14 long and the space adds 1, so the caret is at 18.
    EXPECT_EQ(f.text.value().selectionBase, 18);

    f.type(QStringLiteral("/he"));
    ASSERT_TRUE(f.controller->isPickerOpen());
    QTest::mouseClick(f.controller->slashList()->rows()[0], Qt::LeftButton);
    test::frames(2);
    EXPECT_EQ(f.text.text(), QStringLiteral("ok run the deploy /help "));
}

// A pin only sorts: "/b" moves ahead of "/a", but "/gone" is neither a phrase nor a recent command
// and its pin does not bring it into the list.
TEST(SlashPickerTest, pinned_commands_come_first_and_vanished_pins_do_not_show) {
    SlashFixture f;
    f.addPhrase(QStringLiteral("/a"), std::nullopt);
    f.addPhrase(QStringLiteral("/b"), std::nullopt);
    f.container.read(slashPinsProvider).pin(QStringLiteral("/b"));
    f.container.read(slashPinsProvider).pin(QStringLiteral("/gone"));
    f.type(QStringLiteral("/"));
    SlashCommandOverlay* list = f.controller->slashList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(commands(list), (QStringList{"/b", "/a"}));
    EXPECT_TRUE(list->rows()[0]->isPinned());
}

// Positions count UTF-16 units, and the emoji takes two. Inserted after "a" it puts the caret at 1
// + 2 = 3, not 2.
TEST(GlyphInsertionTest, glyphs_replace_the_selection_counting_utf16_units) {
    const QString grin = QString::fromUtf8("😀");
    struct Case {
        const char* name;
        ComposerTextValue before;
        QString text;
        int caret;
    };
    // The numbers after the text are the selection's base and extent, then the composing range,
    // with -1 for none. A selection made backwards, 3 to 1 in "abcd", still replaces "bc".
    const Case cases[] = {
        {"caret after a", ComposerTextValue::collapsed("ab", 1), "a" + grin + "b", 3},
        {"no selection appends", {"ab", -1, -1, -1, -1}, "ab" + grin, 4},
        {"a selection is replaced", {"abcd", 3, 1, -1, -1}, "a" + grin + "d", 3},
        {"after an emoji", ComposerTextValue::collapsed(grin, 2), grin + grin, 4},
        {"composing range dropped", {"ab", 2, 2, 0, 2}, "ab" + grin, 4},
    };
    for (const Case& c : cases) {
        const ComposerTextValue after = withGlyphInserted(c.before, grin);
        EXPECT_EQ(after, ComposerTextValue::collapsed(c.text, c.caret)) << c.name;
    }
    MentionTextEditingController text(QStringLiteral("ab"));
    text.setValue(ComposerTextValue::collapsed(QStringLiteral("ab"), 1));
    insertGlyphAtCursor(text, grin);
    EXPECT_EQ(text.text(), "a" + grin + "b");
}

// The theme and the language are global, so each look is set before its fixture is built, and the
// inner block takes the fixture down before the next look is set.
TEST(ComposerPickerScreenshots, gallery_mention_and_slash_pickers_above_a_text_field) {
    const std::array<std::pair<const char*, bool>, 4> looks{{{"light_en", false}, {"dark_en", true}, {"light_zh", false},
                                                             {"dark_zh", true}}};
    for (const auto& [suffix, dark] : looks) {
        ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        setActiveLocale(QLocale(QString::fromUtf8(suffix).endsWith("zh") ? QLocale::Chinese : QLocale::English));
        {
            SlashFixture f;
            // Replaces u1's name before the list is first opened, so every picture shows a Chinese
            // name beside the Latin ones.
            f.peers.insert("u1", {"u1", QString::fromUtf8("安娜"), "", "human"});
            QPalette colours = f.window->palette();
            colours.setColor(QPalette::Window, ThemeContext::instance().palette().canvas);
            f.window->setPalette(colours);
            f.window->setAutoFillBackground(true);
            f.container.read(mentionPinsProvider).pin(QStringLiteral("g1"), QStringLiteral("u2"));
            f.type(QStringLiteral("Ask @"));
            f.press(Qt::Key_Down);
            EXPECT_FALSE(test::saveSnapshot(*f.window, QStringLiteral("mention_picker_") + suffix).isEmpty());
            f.press(Qt::Key_Escape);
            f.addPhrase(QStringLiteral("/deploy"), QString::fromUtf8("Deploy the staging build and report back"));
            f.addPhrase(QStringLiteral("/stop"), std::nullopt);
            f.container.read(slashPinsProvider).pin(QStringLiteral("/stop"));
            // The text still ends in "@" after Escape, so a space goes before the slash to put it
            // where a command may start.
            f.type(QStringLiteral(" /"));
            EXPECT_FALSE(test::saveSnapshot(*f.window, QStringLiteral("slash_picker_") + suffix).isEmpty());
        }
    }
    // Later tests in the same process expect the light theme and English texts.
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
    setActiveLocale(QLocale(QLocale::English));
}

}  // namespace
}  // namespace ostrel
