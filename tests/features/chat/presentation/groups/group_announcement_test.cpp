// Announcements against the stand-in service: who gets the management controls (and not before
// the details arrive), posting through the editor, a cancelled and a confirmed delete, and the
// banner: one announcement stays, three rotate every 4 s of fake time and wrap, hiding lasts until
// the revision rises, and revision 0 never shows.
#include "app/core/services/prefs/group_announcement_prefs_notifier.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/ink_response.h"
#include "app/core/widgets/markdown/markdown_text_sheet.h"
#include "app/features/chat/presentation/groups/group_announcement_banner.h"
#include "app/features/chat/presentation/groups/group_announcement_page.h"
#include "app/framework/json/json.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/chat/presentation/groups/group_page_harness.h"

#include <QTextEdit>
#include <QVariantAnimation>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

class GroupAnnouncementTest : public GroupPageHarness {
protected:
    // The group is written straight into the service's store with the signed-in user as creator.
    // The container has fetched nothing about it yet, which the test of the missing details relies
    // on.
    GroupAnnouncementTest() { chatId = store().createGroup(me, QStringLiteral("Hikers"), {bob, carol}); }

    GroupAnnouncementPage* open() {
        auto* page = new GroupAnnouncementPage(container, chatId);
        showInSheet(page, activeAppLocalizations().chatGroupAnnouncementTitle());
        // Both the details, which decide the role, and the announcements must have arrived, and
        // the page must have drawn either cards or its empty state. Checking the controls earlier
        // could mistake a page that is still loading for one without rights.
        EXPECT_TRUE(waitFor([this, page] {
            return container.read(conversationDetailsProvider(chatId)).hasValue() &&
                   container.read(groupAnnouncementsProvider(chatId)).hasValue() && (!page->cards().isEmpty() || page->emptyState());
        }));
        frames(2);
        return page;
    }
    // Posts as the group's creator directly in the store and returns the new id. No provider is
    // invalidated here, so a test that posts after loading has to invalidate the details and the
    // list itself.
    QString announce(const QString& content) {
        return jsonString(store().createAnnouncement(chatId, me, content), "id");
    }

    QString chatId;
};

TEST_F(GroupAnnouncementTest, a_plain_member_reads_without_any_management_control) {
    announce(QStringLiteral("Meet at the **trailhead**"));
    // The announcement is posted first, as Alice, and the user is switched before the page opens,
    // so the page is built from the start with Bob as the reader.
    signInAs(bob);
    GroupAnnouncementPage* page = open();
    EXPECT_FALSE(page->canManage());
    EXPECT_FALSE(page->addAction());
    ASSERT_EQ(page->cards().size(), 1);
    EXPECT_FALSE(page->cards()[0]->moreControl());
    // The author's name may arrive later than the card itself, so it is waited for before the
    // snapshot is taken.
    ASSERT_TRUE(waitFor([page] { return page->cards()[0]->authorName() == "Alice"; }));
    saveSnapshot(*window, QStringLiteral("group_announcements_member_light_en"));
}

TEST_F(GroupAnnouncementTest, an_owner_manages_only_once_the_details_arrived) {
    // Nothing has asked for the details at this point. An unknown role must count as no
    // permission, otherwise controls could flash up for plain members while loading.
    EXPECT_FALSE(canManageGroupAnnouncements(container, chatId)) << "no details, no role";
    // Listening starts the fetch, and the subscription is kept in a local for the rest of the
    // test. The callback is empty because the value is polled with read().
    auto details = container.listen(conversationDetailsProvider(chatId), [](const auto&) {});
    ASSERT_TRUE(waitFor([this] { return container.read(conversationDetailsProvider(chatId)).hasValue(); }));
    EXPECT_TRUE(canManageGroupAnnouncements(container, chatId));

    GroupAnnouncementPage* page = open();
    ASSERT_TRUE(page->emptyState());
    EXPECT_TRUE(page->canManage());
    ASSERT_TRUE(waitFor([page] { return page->addAction() && page->addAction()->isVisible(); }))
        << "the add action sits in the sheet's title bar";
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        open();
        saveSnapshot(*window, QStringLiteral("group_announcements_empty_%1").arg(QLatin1String(look.suffix)));
    }
}

TEST_F(GroupAnnouncementTest, a_posted_announcement_closes_the_editor_and_shows_in_the_list) {
    GroupAnnouncementPage* page = open();
    ASSERT_TRUE(waitFor([page] { return page->addAction() && page->addAction()->isVisible(); }));
    click(page->addAction());
    MarkdownTextSheet* editor = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // The lookup is repeated on each poll, since the editor does not exist until the click has
        // been handled. Existing but hidden is not enough; it must be visible before text is
        // entered.
        editor = window->findChild<MarkdownTextSheet*>(QStringLiteral("announcement-editor"));
        return editor && editor->isVisible();
    }));
    editor->editor()->setPlainText(QStringLiteral("  Bring **water**\n"));
    frames(1);
    editor->save();
    ASSERT_TRUE(waitFor([this] { return !snacks->snacks.isEmpty(); }));
    EXPECT_EQ(snackTexts(), QStringList{QStringLiteral("Announcement saved")});
    // The page must be visible again as well as hold the card: the first part shows that the
    // editor is gone, the second that the list was refreshed after saving.
    ASSERT_TRUE(waitFor([page] { return page->isVisible() && page->cards().size() == 1; }));
    EXPECT_EQ(page->cards()[0]->announcement().content, "  Bring **water**\n") << "saved as typed, not trimmed";
    EXPECT_TRUE(page->cards()[0]->moreControl());
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        GroupAnnouncementPage* shown = open();
        ASSERT_TRUE(waitFor([shown] { return shown->addAction() && shown->addAction()->isVisible(); }));
        saveSnapshot(*window, QStringLiteral("group_announcements_owner_%1").arg(QLatin1String(look.suffix)));
        click(shown->addAction());
        ASSERT_TRUE(waitFor([this] {
            const QList<MarkdownTextSheet*> editors = window->findChildren<MarkdownTextSheet*>();
            // Editors from earlier rounds may still be in the widget tree, so the last one found
            // is taken as the one just opened.
            return !editors.isEmpty() && editors.last()->isVisible();
        }));
        saveSnapshot(*window, QStringLiteral("group_announcement_editor_%1").arg(QLatin1String(look.suffix)));
    }
}

TEST_F(GroupAnnouncementTest, a_cancelled_delete_sends_nothing_and_a_confirmed_one_removes_it) {
    announce(QStringLiteral("First"));
    GroupAnnouncementPage* page = open();
    ASSERT_EQ(page->cards().size(), 1);
    // A copy, not a reference into the card, so it can be used for the second delete even if the
    // page has rebuilt its cards in between.
    const GroupAnnouncement first = page->cards()[0]->announcement();

    page->confirmDelete(first);
    frames(2);
    ASSERT_TRUE(dialog());
    EXPECT_TRUE(dialogText().contains(QStringLiteral("Delete this announcement?")));
    answerConfirm(false);
    // That nothing was sent cannot be waited for, so 10 steps of 20 ms give a mistaken request 200
    // ms of fake time to reach the service before the store is counted.
    for (int i = 0; i < 10; ++i) env.scheduler->advance(20ms);
    EXPECT_EQ(store().announcements(chatId).size(), 1);
    EXPECT_TRUE(snackTexts().isEmpty());

    page->confirmDelete(first);
    frames(2);
    answerConfirm(true);
    ASSERT_TRUE(waitFor([this] { return !snacks->snacks.isEmpty(); }));
    EXPECT_EQ(snackTexts(), QStringList{QStringLiteral("Announcement deleted")});
    // The deleted announcement was the only one, so the refreshed page must switch from cards to
    // its empty state.
    ASSERT_TRUE(waitFor([page] { return page->emptyState() != nullptr; }));
}

class GroupAnnouncementBannerTest : public GroupAnnouncementTest {
protected:
    // The first callback only counts taps. The second hides the banner by recording the current
    // announcement revision, with 0 standing in while the details have not loaded.
    GroupAnnouncementBanner* showBanner() {
        auto* banner = new GroupAnnouncementBanner(
            container, chatId, [this] { ++taps; },
            [this] {
                const AsyncValue<ConversationDetails> details = container.read(conversationDetailsProvider(chatId));
                container.read(groupAnnouncementPrefsProvider)
                    .dismiss(chatId, details.hasValue() ? details.value().announcementRevision : 0);
            },
            window.get());
        window->layout()->addWidget(banner);
        frames(2);
        return banner;
    }
    /// Lets the switch animation run to its end.
    static void finishSwitch(GroupAnnouncementBanner* banner) {
        // Setting the current time to the full duration ends a running animation at once, without
        // waiting in real time. A stopped animation is left alone, so calling this when no switch
        // took place does no harm.
        if (banner->switchAnimation()->state() == QAbstractAnimation::Running)
            banner->switchAnimation()->setCurrentTime(GroupAnnouncementBanner::kSwitchMs);
        frames(1);
    }

    int taps = 0;
};

TEST_F(GroupAnnouncementBannerTest, one_announcement_stays_and_never_animates) {
    announce(QStringLiteral("Only **one**"));
    GroupAnnouncementBanner* banner = showBanner();
    ASSERT_TRUE(waitFor([banner] { return banner->showing(); }));
    // The banner shows plain text: the bold markers of the Markdown source are dropped.
    EXPECT_EQ(banner->shownText(), "Only one");
    EXPECT_FALSE(banner->rotating());
    // Twelve seconds is three rotation periods, so a timer that ran despite the single
    // announcement would have moved or animated the banner by now.
    env.scheduler->advance(12s);
    frames(2);
    EXPECT_EQ(banner->index(), 0);
    EXPECT_NE(banner->switchAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_GT(banner->height(), 0);

    click(banner->findChild<InkResponse*>());
    EXPECT_EQ(taps, 1);
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        frames(2);
        saveSnapshot(*banner, QStringLiteral("group_announcement_banner_%1").arg(QLatin1String(look.suffix)));
    }
}

TEST_F(GroupAnnouncementBannerTest, three_announcements_rotate_every_four_seconds_and_wrap) {
    announce(QStringLiteral("first"));
    announce(QStringLiteral("second"));
    announce(QStringLiteral("third"));
    GroupAnnouncementBanner* banner = showBanner();
    ASSERT_TRUE(waitFor([banner] { return banner->showing(); }));
    // The expected order is read from the same provider that holds the loaded list, so the test
    // does not depend on whether the service puts the newest or the oldest first. Reading value()
    // is possible because the banner is already showing.
    const QStringList order = [this] {
        QStringList texts;
        for (const GroupAnnouncement& a : container.read(groupAnnouncementsProvider(chatId)).value()) texts << a.content;
        return texts;
    }();
    ASSERT_EQ(order.size(), 3);
    EXPECT_EQ(banner->shownText(), order[0]);

    env.scheduler->advance(3500ms);
    EXPECT_EQ(banner->shownText(), order[0]) << "each one stays 4 seconds";
    // 3500 ms plus 600 ms makes 4100 ms, just past the first switch at 4000 ms. Together the two
    // steps pin the period from both sides.
    env.scheduler->advance(600ms);
    EXPECT_EQ(banner->shownText(), order[1]);
    EXPECT_EQ(banner->switchAnimation()->state(), QAbstractAnimation::Running) << "the switch slides";
    finishSwitch(banner);
    // The slide was finished first, so this step starts from a settled banner. Each further 4 s
    // covers one whole period: the third text after this one, the first again after the next.
    env.scheduler->advance(4s);
    finishSwitch(banner);
    EXPECT_EQ(banner->shownText(), order[2]);
    env.scheduler->advance(4s);
    finishSwitch(banner);
    EXPECT_EQ(banner->shownText(), order[0]) << "after the last comes the first again";
}

TEST_F(GroupAnnouncementBannerTest, hiding_lasts_until_the_revision_rises_and_revision_zero_never_shows) {
    announce(QStringLiteral("Meet at 8"));
    GroupAnnouncementBanner* banner = showBanner();
    ASSERT_TRUE(waitFor([banner] { return banner->showing(); }));

    click(banner->hideControl());
    ASSERT_TRUE(waitFor([banner] { return !banner->showing(); }));
    EXPECT_EQ(banner->height(), 0);
    EXPECT_EQ(taps, 0) << "hiding is not a tap on the banner";
    // Forces a refetch that brings the same revision, then allows 20 steps of 20 ms, 400 ms in
    // all, for the banner to reappear by mistake.
    container.invalidate(conversationDetailsProvider(chatId));
    for (int i = 0; i < 20; ++i) env.scheduler->advance(20ms);
    frames(2);
    EXPECT_FALSE(banner->showing()) << "the same revision stays hidden";

    announce(QStringLiteral("Bring water"));
    container.invalidate(conversationDetailsProvider(chatId));
    // Both providers are invalidated because the new post changes two things: the revision in the
    // details, which ends the hiding, and the list the text comes from.
    container.invalidate(groupAnnouncementsProvider(chatId));
    EXPECT_TRUE(waitFor([banner] { return banner->showing(); }));

    // A group whose revision is 0 has announcements the banner never shows.
    env.service.service().store().exec(QStringLiteral("UPDATE conversations SET announcement_revision = 0 WHERE id = ?"),
                                       {chatId});
    container.read(groupAnnouncementPrefsProvider).dismiss(chatId, 0);
    container.invalidate(conversationDetailsProvider(chatId));
    ASSERT_TRUE(waitFor([this] {
        const AsyncValue<ConversationDetails> details = container.read(conversationDetailsProvider(chatId));
        // While a refetch runs, the previous value can still be present, so hasValue alone could
        // be satisfied by the old revision. The wait also asks for the end of loading and for
        // revision 0 itself.
        return details.hasValue() && !details.isLoading() && details.value().announcementRevision == 0;
    }));
    EXPECT_TRUE(waitFor([banner] { return !banner->showing(); }));
}

TEST_F(GroupAnnouncementBannerTest, the_rooms_banner_opens_the_announcements_and_hides_the_current_revision) {
    announce(QStringLiteral("Meet at 8"));
    // This banner comes with its own callbacks, unlike the one from showBanner(), so opening the
    // page and storing the hidden revision are tested as the room wires them.
    GroupAnnouncementBanner* banner = makeRoomAnnouncementBanner(container, chatId, anchor);
    window->layout()->addWidget(banner);
    ASSERT_TRUE(waitFor([banner] { return banner->showing(); }));

    click(banner->findChild<InkResponse*>());
    EXPECT_TRUE(waitFor([this] {
        const QList<GroupAnnouncementPage*> pages = window->findChildren<GroupAnnouncementPage*>();
        return !pages.isEmpty() && pages.last()->isVisible() && pages.last()->cards().size() == 1;
    }));

    click(banner->hideControl());
    ASSERT_TRUE(waitFor([banner] { return !banner->showing(); }));
    const qint64 revision = container.read(conversationDetailsProvider(chatId)).value().announcementRevision;
    // What is stored per chat is the revision that was hidden, not a yes or no. That is what
    // allows a later, higher revision to bring the banner back.
    EXPECT_EQ(container.read(groupAnnouncementPrefsProvider).state().value(chatId), revision);
}

}  // namespace
}  // namespace ostrel::test
