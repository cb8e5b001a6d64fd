// The deleted chats page over a real chat list: the empty state, the rows with their dividers and
// the clear cell, restore and purge through the row menu, the warnings of the confirmations, and
// the snacks (none when nothing was purged).
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/ink_response.h"
#include "app/features/chat/presentation/deleted_chats_page.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/main/app_overrides.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/providers/chat_list/chat_list_test_support.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/fakes/fake_shell_services.h"

#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

class DeletedChatsPageTest : public test::ChatListTest {
protected:
    void SetUp() override {
        test::ChatListTest::SetUp();
        // Set before any widget exists, so that menus and dialogs need not be waited for while
        // they animate. `TearDown` switches it back, as the setting outlives the fixture.
        motion::setReducedMotion(true);
        // The times 300, 200 and 100 put the chats in the order group, Dana, Quinn, which the row
        // order test relies on.
        Chat group = test::chatRow("cnv_g", 300, {}, "group");
        group.title = QStringLiteral("Weekend hikers");
        Chat direct = test::chatRow("cnv_d", 200, "usr_d");
        // With no title of its own, a direct chat can be named only after its peer; the tests
        // expect "Dana" and "Quinn" as shown names.
        direct.title.clear();
        direct.peer->nickname = QStringLiteral("Dana");
        Chat quiet = test::chatRow("cnv_q", 100, "usr_q");
        quiet.title.clear();
        quiet.peer->nickname = QStringLiteral("Quinn");
        chats->pages.insert({}, ChatListPage{{group, direct, quiet}, std::nullopt});
        store({test::textMessage("m_g", "cnv_g", "usr_x", 300, QStringLiteral("See you at the trailhead")),
               test::textMessage("m_d", "cnv_d", "usr_d", 200, QStringLiteral("Thanks!"))});
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
            chatListProvider.overrideWith([this](Ref& ref) { return std::make_unique<ChatListNotifier>(ref, deps()); }),
            appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)),
            desktopModalScopeLookupProvider.overrideWith([](Ref&) { return makeDesktopModalScopeLookup(); }),
        });
        // Loading starts after hydration has ended, so that the page of three chats arrives in a
        // list that already holds its stored state.
        ASSERT_TRUE(test::spinUntil([this] { return !list().hydrating(); }));
        run(list().load());
    }
    void TearDown() override {
        // The page refers to the container, and the container's notifier was built from the base
        // fixture's `deps()`, so they are torn down in that order.
        window.reset();
        container.reset();
        motion::setReducedMotion(false);
        test::ChatListTest::TearDown();
    }

    ChatListNotifier& list() { return container->read(chatListProvider); }

    DeletedChatsPage& showPage() {
        // Replacing the window deletes the page shown before, together with its rows and whatever
        // was open over it. Tests that call this in a loop must take rows afresh each time.
        window = test::makeKitCanvas();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page = new DeletedChatsPage(*container, window.get());
        layout->addWidget(page);
        window->resize(420, 520);
        EXPECT_TRUE(test::showActive(*window));
        test::frames(2);
        return *page;
    }
    OverlayRoute* top() { return OverlayStack::of(page)->top(); }
    // Null when nothing is open over the page, and also when the top layer holds something other
    // than a dialog, such as the row menu.
    DialogFrame* dialog() { return top() ? qobject_cast<DialogFrame*>(top()->content()) : nullptr; }
    // Needs an open dialog, as the pointer is not checked. The bar between labels means that a
    // searched text matches only when it lies within one label, not when it runs across two.
    QString dialogText() {
        QStringList texts;
        for (QLabel* label : dialog()->findChildren<QLabel*>()) texts << label->text();
        return texts.join(QLatin1Char('|'));
    }
    void answerDialog(bool confirm) {
        ASSERT_TRUE(dialog());
        // The dialog's buttons are ordered with cancel at index 0 and confirm at index 1.
        QTest::mouseClick(dialog()->actions()->buttons()[confirm ? 1 : 0], Qt::LeftButton);
        // Lets the answer's asynchronous work go on before the frames that redraw the page. A
        // purge may still be running afterwards, so tests that confirm one wait for its effect as
        // well.
        settle();
        test::frames(2);
    }
    // Works on the menu opened by `tapRow`, so call that first. A failed assertion in this helper
    // ends the helper but not the test that called it.
    void chooseInMenu(const QString& label) {
        ASSERT_TRUE(top());
        for (ContextMenuRow* row : top()->content()->findChildren<ContextMenuRow*>()) {
            if (row->item().label == label) {
                QTest::mouseClick(row, Qt::LeftButton);
                test::frames(2);
                // Leaves at once: the click may close the menu, and the rows collected for this
                // loop would go with it.
                return;
            }
        }
        FAIL() << "no menu entry " << label.toStdString();
    }
    void clickClear() {
        // The clear cell exists only while at least one deleted chat is listed.
        ASSERT_TRUE(page->clearCell());
        QTest::mouseClick(page->clearCell()->findChild<InkResponse*>(), Qt::LeftButton);
        test::frames(2);
    }
    void tapRow(const QString& id) {
        ASSERT_TRUE(rowOf(id));
        QTest::mouseClick(rowOf(id)->findChild<InkResponse*>(), Qt::LeftButton);
        test::frames(2);
    }
    // Rows are found by object name, the prefix followed by the chat id. Null when the chat has no
    // row.
    DeletedChatRow* rowOf(const QString& id) { return page->findChild<DeletedChatRow*>(QStringLiteral("deleted-chat-") + id); }
    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& snack : snacks->snacks) texts << snack.message;
        return texts;
    }

    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> window;
    DeletedChatsPage* page = nullptr;
    // The English texts, whatever locale is active. A test that switches looks has to compare with
    // the active localizations instead.
    const AppLocalizations& texts = lookupAppLocalizations(u"en");
};

TEST_F(DeletedChatsPageTest, with_nothing_deleted_only_the_empty_state_shows) {
    DeletedChatsPage& shown = showPage();
    ASSERT_TRUE(shown.emptyState());
    EXPECT_TRUE(shown.rows().isEmpty());
    EXPECT_EQ(shown.clearCell(), nullptr);

    // Deleting a chat in the list brings the page its row; restoring the last one empties it again.
    run(list().hideChat("cnv_d"));
    test::frames(2);
    // The page was already open when the chat was hidden, so this row shows that it follows the
    // list without being rebuilt.
    ASSERT_EQ(shown.rows().size(), 1);
    EXPECT_EQ(shown.rows()[0]->shownName(), "Dana");
    EXPECT_TRUE(shown.clearCell());
}

TEST_F(DeletedChatsPageTest, rows_follow_the_list_order_with_a_gap_before_the_clear_cell) {
    // Hidden in the order Quinn, group, yet the rows are expected as group, Quinn: the page
    // follows the order of the chat list, not the order of deletion.
    run(list().hideChat("cnv_q"));
    run(list().hideChat("cnv_g"));
    DeletedChatsPage& shown = showPage();
    const QList<DeletedChatRow*> rows = shown.rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->chat().id, "cnv_g");
    EXPECT_EQ(rows[1]->chat().id, "cnv_q");
    // `QRect::bottom()` is the last row of pixels inside the rectangle, hence the extra 1 taken
    // off below. If a row ends at pixel 59 and the next begins at 61, then 61 - 59 - 1 leaves a
    // gap of 1.
    const int lastRowBottom = rows[1]->geometry().bottom();
    // One divider between the two rows, none under the last: the clear cell sits 16 below it.
    EXPECT_EQ(rows[1]->y() - rows[0]->geometry().bottom() - 1, 1);
    EXPECT_EQ(shown.clearCell()->y() - lastRowBottom - 1, 16);
    EXPECT_EQ(rowOf("cnv_q")->shownName(), "Quinn");

    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        // From here on `shown` and `rows` refer to a deleted page, which is why the loop uses a
        // reference of its own.
        DeletedChatsPage& again = showPage();
        test::frames(2);
        ASSERT_EQ(again.rows().size(), 2);
        test::saveSnapshot(*window, QStringLiteral("deleted_chats_page_%1").arg(QLatin1String(look.suffix)));
    }
}

TEST_F(DeletedChatsPageTest, restore_puts_the_chat_back_into_the_list) {
    run(list().hideChat("cnv_d"));
    showPage();
    tapRow("cnv_d");
    chooseInMenu(texts.chatDeletedConversationsRestore());
    // Restoring runs asynchronously; once it has settled, the frames let the page drop the row.
    settle();
    test::frames(2);
    EXPECT_FALSE(list().state().hiddenIds.contains("cnv_d"));
    EXPECT_TRUE(page->emptyState());
    // Comparing the whole list also proves that no second snack was shown.
    EXPECT_EQ(snackTexts(), QStringList{texts.chatDeletedConversationsRestored()});
}

TEST_F(DeletedChatsPageTest, purging_one_warns_about_groups_and_only_after_confirmation) {
    // One group and one direct chat are deleted, so the same menu entry can be tried on both kinds
    // and the warnings compared.
    run(list().hideChat("cnv_g"));
    run(list().hideChat("cnv_d"));
    showPage();

    tapRow("cnv_d");
    chooseInMenu(texts.chatDeletedConversationsPurgeOne());
    ASSERT_TRUE(dialog());
    EXPECT_TRUE(dialogText().contains(texts.chatDeletedConversationsPurgeOneTitle("Dana")));
    // The group warning depends on the chat being purged, not on the page: a group is listed too,
    // but Dana's dialog must not mention it.
    EXPECT_FALSE(dialogText().contains(texts.chatDeletedConversationsPurgeOneWarningGroup()));
    // Declining must leave no trace, neither a purged id nor a snack, before the second dialog is
    // tried.
    answerDialog(false);
    EXPECT_FALSE(list().state().purgedIds.contains("cnv_d"));
    EXPECT_TRUE(snackTexts().isEmpty());

    tapRow("cnv_g");
    chooseInMenu(texts.chatDeletedConversationsPurgeOne());
    // The two warnings have to stand in one label, joined by a line break. In separate labels
    // `dialogText` would put a bar between them and the search would fail.
    EXPECT_TRUE(dialogText().contains(texts.chatDeletedConversationsPurgeOneWarning() + "\n" +
                                      texts.chatDeletedConversationsPurgeOneWarningGroup()));
    answerDialog(true);
    // The purge runs on the database thread: on a busy machine it may take longer than a settle.
    EXPECT_TRUE(test::waitUntil([&] { return list().state().purgedIds.contains("cnv_g") && !snackTexts().isEmpty(); }));
    EXPECT_EQ(snackTexts(), QStringList{texts.chatDeletedConversationsPurgedOne()});
    // Dana's chat, whose purge was declined, is still listed.
    EXPECT_EQ(page->rows().size(), 1);
}

TEST_F(DeletedChatsPageTest, clearing_warns_about_groups_only_when_one_is_listed) {
    struct Case {
        const char* name;
        QStringList hidden;
        bool groupWarning;
    };
    // Both cases delete two chats, so the number of chats cannot be what decides about the
    // warning; only the second contains the group.
    const Case cases[] = {{"direct chats only", {"cnv_d", "cnv_q"}, false}, {"with a group", {"cnv_d", "cnv_g"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& id : c.hidden) run(list().hideChat(id));
        showPage();
        clickClear();
        test::frames(2);
        ASSERT_TRUE(dialog());
        EXPECT_TRUE(dialogText().contains(texts.chatDeletedConversationsPurgeTitle()));
        EXPECT_TRUE(dialogText().contains(texts.chatDeletedConversationsPurgeWarning()));
        // Compared with the expected flag rather than asserted true, so the first case fails if
        // the warning appears without a group.
        EXPECT_EQ(dialogText().contains(texts.chatDeletedConversationsPurgeWarningGroup()), c.groupWarning);
        answerDialog(false);
        // Brings the chats back so that the next case lists its own alone; otherwise Quinn from
        // the first case would still be on the page in the second.
        for (const QString& id : c.hidden) run(list().unhideChat(id));
    }
    EXPECT_TRUE(snackTexts().isEmpty());
}

TEST_F(DeletedChatsPageTest, clearing_reports_the_count_and_stays_silent_when_nothing_was_left) {
    run(list().hideChat("cnv_d"));
    run(list().hideChat("cnv_q"));
    showPage();
    clickClear();
    test::frames(2);
    answerDialog(true);
    EXPECT_TRUE(test::waitUntil([&] { return list().state().deletedChats().isEmpty() && !snackTexts().isEmpty(); }));
    // The count in the text is 2, for the chats "cnv_d" and "cnv_q" deleted above.
    EXPECT_EQ(snackTexts(), QStringList{texts.chatDeletedConversationsPurged(2)});
    // The page renders the list's change when its watch next runs, which on a busy machine can be
    // after the snack.
    EXPECT_TRUE(test::waitUntil([&] { return page->emptyState(); }));

    // The chat was restored elsewhere while the confirmation was open: nothing is purged, and
    // nothing is announced.
    snacks->snacks.clear();
    // The two chats from before are purged by now, so the group is the single row and the whole
    // content of the coming confirmation.
    run(list().hideChat("cnv_g"));
    test::frames(2);
    clickClear();
    test::frames(2);
    // Happens between opening the dialog and answering it. Confirming must therefore go by the
    // list as it is at that moment, not as it was when the dialog opened.
    run(list().unhideChat("cnv_g"));
    answerDialog(true);
    EXPECT_FALSE(list().state().purgedIds.contains("cnv_g"));
    EXPECT_TRUE(snackTexts().isEmpty());
}

TEST_F(DeletedChatsPageTest, opened_from_the_list_it_fills_a_sheet_titled_deleted_chats) {
    // The window's own kit services this time: the real sheet, whose title row replaces the page's bar.
    container = std::make_unique<ProviderContainer>([this] {
        // Replaces the container from `SetUp`. No page has been shown yet in this test, so nothing
        // still refers to the old one.
        std::vector<Override> overrides = widgetKitOverrides();
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(
            chatListProvider.overrideWith([this](Ref& ref) { return std::make_unique<ChatListNotifier>(ref, deps()); }));
        return overrides;
    }());
    // The new container builds its own list notifier, so hydrating and loading have to be done
    // again before chats can be hidden.
    ASSERT_TRUE(test::spinUntil([this] { return !list().hydrating(); }));
    run(list().load());
    run(list().hideChat("cnv_g"));
    run(list().hideChat("cnv_d"));

    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        window = test::makeKitCanvas();
        auto* layout = new QVBoxLayout(window.get());
        auto* opener = new QLabel(QStringLiteral("Chats"), window.get());
        layout->addWidget(opener);
        window->resize(800, 640);
        ASSERT_TRUE(test::showActive(*window));
        // The opener is an ordinary widget in the window; the sheet is found below as a descendant
        // of that same window.
        openDeletedChats(*container, opener);
        test::frames(3);
        auto* sheet = window->findChild<DesktopModalSheet*>();
        ASSERT_TRUE(sheet);
        // Uses the active localizations because the look may have switched the language, while
        // `texts` stays English.
        EXPECT_EQ(sheet->title(), activeAppLocalizations().chatDeletedConversationsTitle());
        // Looked up anew for each look, as the sheet and its page went away with the previous
        // window.
        page = sheet->findChild<DeletedChatsPage*>();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->findChild<FrostedAppBar*>(), nullptr) << "the sheet already shows the title";
        EXPECT_EQ(page->rows().size(), 2);
        test::saveSnapshot(*window, QStringLiteral("deleted_chats_sheet_%1").arg(QLatin1String(look.suffix)));
    }
}

}  // namespace
}  // namespace ostrel
