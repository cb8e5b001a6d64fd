// The quick phrases popover: defaults seeded once and shown per chat kind, what a row sends, the
// scope badge, drag reordering past hidden phrases, the row menu, the edit form's limits and
// scopes, placement near the edges, and screenshots.
#include "app/core/widgets/anchored_card.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/features/chat/logic/quick_commands_notifier.h"
#include "app/features/chat/presentation/quick_command_popover.h"
#include "app/framework/async/run_task.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/chat/presentation/composer_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::ComposerWindow;

// Reads the rows in the order the card shows them, so phrases hidden in the current chat are
// missing; compare with storedNames, which sees the whole store.
QStringList rowNames(const QuickCommandCard* card) {
    QStringList names;
    for (const QuickCommandRow* row : card->rows()) names.append(row->phrase().name);
    return names;
}

// Reads the stored order, including phrases the open card hides, which is what lets the drag test
// see where the hidden ones end up.
QStringList storedNames(ProviderContainer& container) {
    QStringList names;
    for (const QuickCommand& phrase : container.read(quickCommandsProvider).state()) names.append(phrase.name);
    return names;
}

// Opens the popover over a 900 by 600 composer window and records what its callbacks deliver: sent
// collects text to be sent at once, filled collects text meant for the input field.
struct PopoverFixture : ComposerWindow {
    PopoverFixture() : ComposerWindow({900, 600}) {}
    QStringList sent;
    QStringList filled;

    // The caller must keep the returned task and pass it to runTask once the popover has been
    // dismissed. Both callbacks capture this fixture, so the task has to finish before the fixture
    // goes away. The point is given in window coordinates and mapped to global ones here.
    QCoro::Task<void> open(bool agent, QString key = {}, QPoint at = {100, 100}) {
        return showQuickCommandPopover({window.get(), &container, std::move(key), window->mapToGlobal(at),
                                        [this](const QString& t) { filled.append(t); },
                                        [this](const QString& t) { sent.append(t); }, agent});
    }
    OverlayStack& stack() { return *OverlayStack::of(window.get()); }
    // Looks in the top route, so it gives null when the stack is empty or when a route without the
    // card, such as the row menu, lies above the popover. Fetch it again after closing and
    // reopening instead of keeping the old pointer.
    QuickCommandCard* card() {
        OverlayRoute* top = stack().top();
        return top ? top->findChild<QuickCommandCard*>() : nullptr;
    }
    QuickCommandsNotifier& store() { return container.read(quickCommandsProvider); }
    // Takes the name first and the conversation last, while the store wants content, conversation,
    // name, scope; the swap lets most calls leave the conversation out.
    void add(const QString& name, std::optional<QString> content, QuickCommandScope scope, std::optional<QString> conv = {}) {
        store().add(std::move(content), std::move(conv), name, scope);
    }
};

// Opens an agent chat first, which fills the untouched store with six defaults, then a human chat
// on the same store, where all the remaining defaults are hidden and the empty label takes their
// place.
TEST(QuickPhrasesPopoverTest, defaults_are_seeded_once_and_shown_only_in_agent_chats) {
    PopoverFixture f;
    auto agentChat = f.open(true);
    test::frames(1);
    ASSERT_NE(f.card(), nullptr);
    EXPECT_EQ(rowNames(f.card()), (QStringList{"/new", "/stop", "/restart", "/help", "Let's discuss creating a Glimlet",
                                               "Summarize our recent conversation"}));
    EXPECT_EQ(f.card()->emptyLabel(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    runTask(std::move(agentChat));

    // Removing one default makes a second seeding visible: six minus one leaves five, and the
    // count must still be five after the next opening. With all six left in place, a seeding that
    // replaced the list would go unnoticed.
    f.store().remove(f.store().state().first().id);
    auto humanChat = f.open(false);
    test::frames(1);
    ASSERT_NE(f.card(), nullptr);
    EXPECT_TRUE(f.card()->rows().isEmpty());
    ASSERT_NE(f.card()->emptyLabel(), nullptr);
    EXPECT_EQ(static_cast<QLabel*>(f.card()->emptyLabel())->text(), QStringLiteral("No phrases available here yet"));
    EXPECT_NE(f.card()->addRow(), nullptr);
    EXPECT_EQ(f.store().state().size(), 5) << "not seeded again";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    runTask(std::move(humanChat));
}

// Covers three kinds of phrase: one with content sends that content, one whose content is just
// spaces falls back to its name, and one tied to chat c1 appears there with a badge but not in c2.
TEST(QuickPhrasesPopoverTest, a_row_sends_its_effective_text_after_the_popover_closed) {
    PopoverFixture f;
    // Seeding with an empty list uses up the one-time seeding, so opening the popover adds no
    // defaults and the expected names are exactly those added below.
    f.store().seedIfNeeded({});
    f.add(QStringLiteral("Greet"), QStringLiteral("Hello there!"), QuickCommandScope::all);
    f.add(QStringLiteral("Blank"), QStringLiteral("   "), QuickCommandScope::all);
    f.add(QStringLiteral("Mine"), std::nullopt, QuickCommandScope::conversation, QStringLiteral("c1"));
    auto opening = f.open(false, QStringLiteral("c1"));
    test::frames(1);
    QuickCommandCard* card = f.card();
    ASSERT_EQ(rowNames(card), (QStringList{"Greet", "Blank", "Mine"}));
    EXPECT_NE(card->rows()[0]->findChild<QWidget*>(QStringLiteral("quickPhraseContent")), nullptr);
    // Content made of spaces counts as none, so the row has no content line, matching the fallback
    // to the name when it is sent.
    EXPECT_EQ(card->rows()[1]->findChild<QWidget*>(QStringLiteral("quickPhraseContent")), nullptr);
    EXPECT_EQ(card->rows()[0]->findChild<QLabel*>(QStringLiteral("quickPhraseScopeBadge")), nullptr);
    auto* badge = card->rows()[2]->findChild<QLabel*>(QStringLiteral("quickPhraseScopeBadge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), QStringLiteral("This chat"));
    QTest::mouseClick(card->rows()[0], Qt::LeftButton, {}, QPoint(60, 10));
    // The click itself closes the popover, so the task can finish here without Escape; the stack
    // is then expected to be empty.
    runTask(std::move(opening));
    test::frames(2);
    EXPECT_EQ(f.sent, QStringList{"Hello there!"});
    EXPECT_FALSE(f.stack().canPop());

    auto again = f.open(false, QStringLiteral("c2"));
    test::frames(1);
    EXPECT_EQ(rowNames(f.card()), (QStringList{"Greet", "Blank"})) << "another chat's phrase is hidden";
    QTest::mouseClick(f.card()->rows()[1], Qt::LeftButton, {}, QPoint(60, 10));
    runTask(std::move(again));
    test::frames(2);
    // The name arrives, not the three spaces stored as content.
    EXPECT_EQ(f.sent.last(), QStringLiteral("Blank"));
}

// The store holds A, h1, B, h2, C, h3, but a human chat shows just A, B, C. Row positions
// therefore differ from stored positions, and a move has to be translated from one to the other.
TEST(QuickPhrasesPopoverTest, dragging_by_the_grip_moves_a_phrase_past_hidden_ones) {
    PopoverFixture f;
    f.store().seedIfNeeded({});
    f.add(QStringLiteral("A"), std::nullopt, QuickCommandScope::all);
    f.add(QStringLiteral("h1"), std::nullopt, QuickCommandScope::agents);
    f.add(QStringLiteral("B"), std::nullopt, QuickCommandScope::all);
    f.add(QStringLiteral("h2"), std::nullopt, QuickCommandScope::agents);
    f.add(QStringLiteral("C"), std::nullopt, QuickCommandScope::all);
    f.add(QStringLiteral("h3"), std::nullopt, QuickCommandScope::agents);
    auto opening = f.open(false);
    test::frames(1);
    QuickCommandCard* card = f.card();
    ASSERT_EQ(rowNames(card), (QStringList{"A", "B", "C"}));

    QuickCommandRow* first = card->rows()[0];
    first->setHovered(true);
    ReorderGrip* grip = first->grip();
    const QPointF inGrip(8, 8);
    const QPointF global = grip->mapToGlobal(inGrip);
    // The distance runs from the top of the first row to the bottom of the last. With three
    // touching rows 40 high that is 119, and since the press already starts some way down the
    // first row, the pointer ends past the last one.
    const QPointF below = global + QPointF(0, card->rows()[2]->geometry().bottom() - first->geometry().top());
    // The local position stays the same in all three events while the global one changes, so the
    // drag distance can be read from the global position alone. The release lists no held buttons
    // because the left one is already up by then.
    QMouseEvent press(QEvent::MouseButtonPress, inGrip, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, inGrip, below, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, inGrip, below, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(grip, &press);
    QApplication::sendEvent(grip, &move);
    QApplication::sendEvent(grip, &release);
    test::frames(2);
    // A lands directly behind C, its new visible neighbour, and not behind the hidden h3 at the
    // end of the store. The hidden phrases keep their order among themselves.
    EXPECT_EQ(storedNames(f.container), (QStringList{"h1", "B", "h2", "C", "A", "h3"}));
    EXPECT_EQ(rowNames(f.card()), (QStringList{"B", "C", "A"}));
    EXPECT_TRUE(f.sent.isEmpty()) << "a drag is not a click";

    // The indices count visible rows: in B, C, A this takes row 2, which is A, to row 0. It is
    // stored directly before B, so h1 stays in front.
    f.card()->applyDrag(2, 0);
    EXPECT_EQ(storedNames(f.container), (QStringList{"h1", "A", "B", "h2", "C", "h3"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    runTask(std::move(opening));
}

// Deletes one phrase through the menu, which leaves the popover open, then inserts the other,
// which closes it and reaches the filled list instead of sent.
TEST(QuickPhrasesPopoverTest, the_row_menu_inserts_or_deletes_at_once) {
    PopoverFixture f;
    f.store().seedIfNeeded({});
    f.add(QStringLiteral("One"), QStringLiteral("first text"), QuickCommandScope::all);
    f.add(QStringLiteral("Two"), std::nullopt, QuickCommandScope::all);
    auto opening = f.open(false);
    test::frames(1);
    QTest::mouseClick(f.card()->rows()[1], Qt::RightButton, {}, QPoint(60, 10));
    test::frames(1);
    // The menu is now the top route, so its rows are searched there; card() would find nothing
    // until the menu has closed.
    QList<ContextMenuRow*> items = f.stack().top()->findChildren<ContextMenuRow*>();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->item().label, QStringLiteral("Insert into input"));
    EXPECT_EQ(items[1]->item().label, QStringLiteral("Edit"));
    EXPECT_EQ(items[2]->item().label, QStringLiteral("Delete"));
    QTest::mouseClick(items[2], Qt::LeftButton);
    test::frames(3);
    EXPECT_EQ(storedNames(f.container), QStringList{"One"});
    ASSERT_NE(f.card(), nullptr) << "the popover stays open";
    EXPECT_EQ(rowNames(f.card()), QStringList{"One"});

    QTest::mouseClick(f.card()->rows()[0], Qt::RightButton, {}, QPoint(60, 10));
    test::frames(1);
    // The rows found earlier belonged to the first menu, so they have to be looked up again for
    // this one.
    items = f.stack().top()->findChildren<ContextMenuRow*>();
    QTest::mouseClick(items[0], Qt::LeftButton);
    // No Escape is needed: choosing the insert entry ends the popover as well as the menu.
    runTask(std::move(opening));
    test::frames(2);
    EXPECT_EQ(f.filled, QStringList{"first text"});
    EXPECT_TRUE(f.sent.isEmpty());
}

TEST(QuickPhrasesPopoverTest, the_card_opens_away_from_the_right_and_bottom_edges) {
    PopoverFixture f;
    f.store().seedIfNeeded({});
    f.add(QStringLiteral("One"), std::nullopt, QuickCommandScope::all);
    // Ten pixels from the right and bottom edges of the 900 by 600 window, so a card 280 wide has
    // no room to the right and must open up and to the left.
    const QPoint click(890, 590);
    auto opening = f.open(false, {}, click);
    test::frames(1);
    auto* route = qobject_cast<AnchoredCardRoute*>(f.stack().top());
    ASSERT_NE(route, nullptr);
    const QRect card = route->cardGeometry();
    EXPECT_EQ(card.width(), 280);
    // QRect::right() is left plus width minus one, hence the added one to get the true edge. Here
    // the edge is 890 - 8 = 882, which puts the left side at 602; the bottom edge is 590 - 8 =
    // 582, within the 584 that a margin of 16 allows.
    EXPECT_EQ(card.right() + 1, click.x() - 8);
    EXPECT_EQ(card.bottom() + 1, click.y() - 8);
    EXPECT_GE(card.left(), 16);
    EXPECT_LE(card.bottom() + 1, 600 - 16);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    runTask(std::move(opening));
}

TEST(QuickPhraseFormTest, limits_scopes_and_save_rules) {
    PopoverFixture f;
    f.store().seedIfNeeded({});
    // Built directly, without a popover. With no phrase it acts as an add form, and with an empty
    // conversation key there is no chat to tie a phrase to, so the conversation scope is not
    // offered.
    QuickCommandEditForm adding(f.container, std::nullopt, QString());
    EXPECT_EQ(adding.shownScopes(), (QList<QuickCommandScope>{QuickCommandScope::all, QuickCommandScope::agents}));
    EXPECT_EQ(adding.deleteButton(), nullptr);
    EXPECT_FALSE(adding.saveButton()->isEnabled());
    adding.show();
    QTest::keyClicks(adding.nameField(), QStringLiteral("   "));
    EXPECT_FALSE(adding.saveButton()->isEnabled()) << "blank after trimming";
    // Without clearing, the three spaces would use up part of the 24 characters and the saved name
    // would not be 24 letters.
    adding.nameField()->clear();
    QTest::keyClicks(adding.nameField(), QString(30, QLatin1Char('n')));
    EXPECT_EQ(adding.nameField()->text().size(), 24);
    EXPECT_TRUE(adding.saveButton()->isEnabled());
    // Set in one go instead of typed, so the limit of 1000 must also hold for text that arrives as
    // a block: the last of the 1001 characters is dropped.
    adding.contentField()->setPlainText(QString(1001, QLatin1Char('c')));
    EXPECT_EQ(adding.contentField()->toPlainText().size(), 1000);
    QTest::mouseClick(adding.chip(QuickCommandScope::agents), Qt::LeftButton);
    EXPECT_EQ(adding.scope(), QuickCommandScope::agents);
    adding.save();
    ASSERT_EQ(f.store().state().size(), 1);
    EXPECT_EQ(f.store().state()[0].name, QString(24, QLatin1Char('n')));
    EXPECT_EQ(f.store().state()[0].content->size(), 1000);
    EXPECT_EQ(f.store().state()[0].scope, QuickCommandScope::agents);

    f.add(QStringLiteral("Here"), std::nullopt, QuickCommandScope::conversation, QStringLiteral("c9"));
    const QuickCommand here = f.store().state().last();
    // The form again gets an empty conversation key, but the phrase already belongs to c9. Its
    // scope must still be offered, and saving must keep c9 instead of replacing it with the empty
    // key.
    QuickCommandEditForm editing(f.container, here, QString());
    EXPECT_EQ(editing.shownScopes().size(), 3) << "the phrase's own scope stays offered";
    EXPECT_EQ(editing.scope(), QuickCommandScope::conversation);
    ASSERT_NE(editing.deleteButton(), nullptr);
    editing.nameField()->setText(QStringLiteral("Here too"));
    editing.save();
    EXPECT_EQ(f.store().state().last().name, QStringLiteral("Here too"));
    EXPECT_EQ(f.store().state().last().conv, QStringLiteral("c9"));
    EXPECT_EQ(f.store().state().last().scope, QuickCommandScope::conversation);
}

TEST(QuickPhraseFormTest, add_phrase_opens_with_the_focus_in_name) {
    PopoverFixture f;
    auto opening = f.open(true);
    test::frames(1);
    ASSERT_NE(f.card(), nullptr);
    QTest::mouseClick(f.card()->addRow(), Qt::LeftButton);
    test::frames(3);
    auto* form = f.stack().top()->findChild<QuickCommandEditForm*>();
    ASSERT_NE(form, nullptr);
    // The keys below go to whichever widget has the focus, so this check is what makes the typed
    // name reach the form.
    EXPECT_EQ(QApplication::focusWidget(), form->nameField());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Standup"));
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("Standup"));
    EXPECT_TRUE(form->saveButton()->isEnabled());
    // Two routes are stacked, the form above the popover. The first pop removes the form, the
    // second the popover, and after that the task can finish.
    f.stack().pop();
    test::frames(2);
    f.stack().pop();
    runTask(std::move(opening));
}

TEST(QuickPhrasesScreenshots, gallery_popover_and_editor) {
    const std::array<std::pair<const char*, bool>, 4> looks{{{"light_en", false}, {"dark_en", true}, {"light_zh", false},
                                                             {"dark_zh", true}}};
    for (const auto& [suffix, dark] : looks) {
        // Theme and locale are shared by the whole process and are set before the fixture exists,
        // so its widgets are built with the look being captured.
        ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        setActiveLocale(QLocale(QString::fromUtf8(suffix).endsWith("zh") ? QLocale::Chinese : QLocale::English));
        {
            PopoverFixture f;
            QPalette colours = f.window->palette();
            colours.setColor(QPalette::Window, ThemeContext::instance().palette().canvas);
            f.window->setPalette(colours);
            f.window->setAutoFillBackground(true);
            auto opening = f.open(true, QStringLiteral("c1"), {120, 80});
            test::frames(1);
            // Added while the popover is open, so the card has to pick up the change by itself
            // before the snapshot; the defaults are already seeded at this point.
            f.add(QStringLiteral("Ship it"), QString::fromUtf8("Please merge and deploy to staging when green"),
                  QuickCommandScope::conversation, QStringLiteral("c1"));
            test::frames(2);
            f.card()->rows()[1]->setHovered(true);
            // An empty result means that no snapshot was saved.
            EXPECT_FALSE(test::saveSnapshot(*f.window, QStringLiteral("quick_phrases_popover_") + suffix).isEmpty());
            QTest::mouseClick(f.card()->addRow(), Qt::LeftButton);
            test::frames(3);
            EXPECT_FALSE(test::saveSnapshot(*f.window, QStringLiteral("quick_phrases_editor_") + suffix).isEmpty());
            f.stack().pop();
            test::frames(2);
            f.stack().pop();
            runTask(std::move(opening));
        }
    }
    // Puts back the light theme and English, since tests that run later in the same process
    // compare English labels.
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
    setActiveLocale(QLocale(QLocale::English));
}

}  // namespace
}  // namespace ostrel
