// The search inside one conversation: the 300 ms pause before a search, the states of the body,
// the sections, the sender names, opening a hit, and the results as a person sees them.
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/desktop_row_ink.h"
#include "app/features/chat/presentation/chat_search_rows.h"
#include "app/features/chat/presentation/conversation_search_page.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/providers/chat_list/chat_list_test_support.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/fakes/fake_shell_services.h"

#include <QLineEdit>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// The chat id is fixed to the conversation that `showPage` opens. Pass 0 as `at` for a hit without
// a time: its row then shows an empty time text.
MessageHit conversationHitOf(const QString& id, const QString& sender, qint64 at, const QString& text) {
    MessageHit hit;
    hit.message.id = id;
    hit.message.chatId = QStringLiteral("cnv_1");
    hit.message.senderId = sender;
    hit.message.emittedAt = at;
    hit.matchedText = text;
    return hit;
}

class ConversationSearchPageTest : public test::ChatListTest {
protected:
    void SetUp() override {
        test::ChatListTest::SetUp();
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
            chatListProvider.overrideWith([this](Ref& ref) { return std::make_unique<ChatListNotifier>(ref, deps()); }),
            appRouterProvider.overrideWithValue(std::shared_ptr<AppRouter>(router)),
            desktopModalScopeLookupProvider.overrideWith([](Ref&) { return makeDesktopModalScopeLookup(); }),
            conversationSearchProvider.overrideWith(
                [this](Ref, QPair<QString, QString> chatAndQuery) -> QCoro::Task<ChatSearchResults> {
                    // Recorded before the failing and holding branches, so a search that throws or
                    // is held back still counts as started.
                    searches << chatAndQuery.second;
                    if (failing) throw AppException(QStringLiteral("store closed"));
                    // Suspends the search until the test releases the gate, which keeps the page
                    // in its loading state for as long as the test needs.
                    if (holding) co_await gate;
                    // A query without an entry gives default-constructed results, which is how a
                    // test reaches the empty state without preparing anything.
                    co_return results.value(chatAndQuery.second);
                }),
            conversationSenderNameProvider.overrideWith(
                [](Ref&, const QPair<QString, QString>& chatAndSender) { return names().value(chatAndSender.second); }),
        });
        // The list hydrates asynchronously, so tests start from a settled list. A fatal failure
        // here makes GoogleTest skip the test body.
        ASSERT_TRUE(test::spinUntil([this] { return !container->read(chatListProvider).hydrating(); }));
        container->set(currentUserIdProvider, QStringLiteral("usr_me"));
    }
    void TearDown() override {
        // The page keeps working on the container it was given, so the window that owns it goes
        // first, then the container, and last the base fixture whose `deps()` the list notifier
        // was built with.
        window.reset();
        container.reset();
        test::ChatListTest::TearDown();
    }

    static QHash<QString, QString> names() {
        return {{QStringLiteral("usr_a"), QStringLiteral("Alice")}, {QStringLiteral("usr_b"), QStringLiteral("Bob")}};
    }

    // Each call replaces the window, which deletes the page of an earlier call. References and row
    // pointers taken from that page must not be used afterwards.
    ConversationSearchPage& showPage() {
        window = test::makeKitCanvas();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page = new ConversationSearchPage(*container, QStringLiteral("cnv_1"), window.get());
        layout->addWidget(page);
        window->resize(420, 560);
        EXPECT_TRUE(test::showActive(*window));
        test::frames(2);
        return *page;
    }
    void type(const QString& text) {
        // Replaces the whole text instead of appending: `type("p")` followed by `type("pl")`
        // leaves "pl" in the field. No fake time passes here, so the pause before a search does
        // not run down.
        page->searchField()->setText(text);
        test::frames(1);
    }
    void wait(std::chrono::milliseconds by) {
        // The fake clock moves first, so that timers fall due, and the frames after it let the
        // page show what they caused.
        scheduler->advance(by);
        test::frames(2);
    }

    std::shared_ptr<fakes::FakeAppRouter> router = std::make_shared<fakes::FakeAppRouter>();
    QHash<QString, ChatSearchResults> results;
    QStringList searches;
    bool failing = false;
    bool holding = false;
    test::Gate gate;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> window;
    // Owned by `window`; null until `showPage` has run.
    ConversationSearchPage* page = nullptr;
};

TEST_F(ConversationSearchPageTest, a_search_starts_only_after_typing_pauses_and_the_trimmed_text_changed) {
    showPage();
    EXPECT_EQ(page->shown(), ConversationSearchPage::Shown::prompt);
    EXPECT_TRUE(page->searchField()->hasFocus());

    // On the fake clock "p" comes at 0 ms and "pl" at 200 ms. After the next 299 ms the clock is
    // at 499 ms, well past 300 ms since "p" but 1 ms short of it since "pl". A pause that did not
    // restart would already have searched by then.
    type("p");
    wait(200ms);
    type("pl");
    wait(299ms);
    EXPECT_TRUE(searches.isEmpty()) << "the pause restarts with every change";
    wait(1ms);
    // The list holds one entry, so the intermediate "p" was never searched for.
    EXPECT_EQ(searches, QStringList{"pl"});
    EXPECT_EQ(page->query(), "pl");

    // A trailing space changes nothing that is searched for.
    type("pl ");
    wait(ConversationSearchPage::kDebounce);
    EXPECT_EQ(searches, QStringList{"pl"});

    // Only spaces: the prompt comes back and nothing is searched.
    type("   ");
    wait(ConversationSearchPage::kDebounce);
    EXPECT_EQ(searches, QStringList{"pl"});
    EXPECT_EQ(page->shown(), ConversationSearchPage::Shown::prompt);
}

TEST_F(ConversationSearchPageTest, the_body_follows_the_search) {
    results.insert("plan", {.messages = {conversationHitOf("m1", "usr_a", 0, "The plan for Friday")}, .files = {}});
    results.insert("deck", {.chats = {}, .messages = {}, .files = {conversationHitOf("m2", "usr_b", 0, "deck-v2.pdf")}});
    showPage();

    // Set before typing, because the flag is read when the search starts, inside the `wait` below.
    holding = true;
    type("plan");
    wait(ConversationSearchPage::kDebounce);
    EXPECT_EQ(page->shown(), ConversationSearchPage::Shown::loading);
    // Cleared before the release so that the later searches in this test run straight through; the
    // held one has passed this check already and waits on the gate alone.
    holding = false;
    gate.release();
    test::frames(3);
    EXPECT_EQ(page->shown(), ConversationSearchPage::Shown::results);
    ASSERT_EQ(page->hitRows().size(), 1);
    // The row is titled with the sender's name: "usr_a" goes through the overridden name provider
    // and comes back as "Alice".
    EXPECT_EQ(page->hitRows()[0]->title(), "Alice");
    EXPECT_EQ(page->hitRows()[0]->timeText(), "") << "a hit without a time shows none";
    EXPECT_TRUE(page->findChild<QWidget*>("text-hit-m1"));

    // File hits only: the "Files" section alone.
    type("deck");
    wait(ConversationSearchPage::kDebounce);
    test::frames(2);
    QStringList headers;
    // Looks for headers in the body itself, so a leftover "Messages" header from the "plan"
    // results would show up in the list and fail the comparison.
    for (ChatSearchSectionHeader* header : page->body()->findChildren<ChatSearchSectionHeader*>()) headers << header->title();
    EXPECT_EQ(headers, QStringList{"Files"});
    EXPECT_TRUE(page->findChild<QWidget*>("file-hit-m2"));
    EXPECT_TRUE(page->hitRows()[0]->data().isFile);

    // No results were inserted for this word, so the search succeeds with no chats, messages or
    // files, which must look different from a failure.
    type("nothing");
    wait(ConversationSearchPage::kDebounce);
    test::frames(2);
    EXPECT_EQ(page->shown(), ConversationSearchPage::Shown::empty);

    // Makes the provider throw for the next query; the page has to turn the exception into its
    // error state.
    failing = true;
    type("broken");
    wait(ConversationSearchPage::kDebounce);
    test::frames(2);
    EXPECT_EQ(page->shown(), ConversationSearchPage::Shown::error);
    // The next change of the query tries again.
    failing = false;
    type("plan");
    wait(ConversationSearchPage::kDebounce);
    test::frames(2);
    EXPECT_EQ(page->shown(), ConversationSearchPage::Shown::results);
}

TEST_F(ConversationSearchPageTest, clicking_a_hit_opens_the_conversation_at_that_message) {
    results.insert("plan", {.messages = {conversationHitOf("msg_1", "usr_a", 0, "The plan")}, .files = {}});
    showPage();
    type("plan");
    wait(ConversationSearchPage::kDebounce);
    test::frames(2);
    ASSERT_EQ(page->hitRows().size(), 1);
    // The chat is not in the chat list: it still opens, under the default name.
    ChatSearchMessageRow* row = page->hitRows()[0];
    // The click goes to the row's ink, the child that takes the mouse, at its centre in its own
    // coordinates.
    QTest::mouseClick(row->ink(), Qt::LeftButton, Qt::NoModifier, row->ink()->rect().center());
    ASSERT_EQ(router->pushed.size(), 1);
    // Parsed as a URL, so the checks do not depend on the order or the escaping of the query
    // parameters.
    const QUrl location(router->pushed[0]);
    EXPECT_EQ(location.path(), "/chat/cnv_1");
    EXPECT_EQ(QUrlQuery(location).queryItemValue("msg"), "msg_1");
    EXPECT_EQ(QUrlQuery(location).queryItemValue("name", QUrl::FullyDecoded), "Chat");
}

TEST_F(ConversationSearchPageTest, gallery_results_in_every_look) {
    // Taken from the fake clock, so the ages below, one hour, three days and nine days, are the
    // same relative to the page's time on every run.
    const qint64 now = scheduler->nowMs();
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        const bool zh = look.language == QLocale::Chinese;
        // The query is in the language of the look and occurs in each of the texts below, file
        // name included.
        const QString query = zh ? QStringLiteral("发布") : QStringLiteral("release");
        results.insert(query, {.messages = {conversationHitOf("m1", "usr_a", now - 3600 * 1000,
                                                  zh ? QStringLiteral("发布会定在周五，发布说明我来写")
                                                     : QStringLiteral("The release is on Friday; I will write the release notes")),
                                            conversationHitOf("m2", "usr_b", now - 3 * 24 * 3600 * 1000LL,
                                                  zh ? QStringLiteral("发布前再测一遍") : QStringLiteral("Test again before the release"))},
                               .files = {conversationHitOf("m3", "usr_b", now - 9 * 24 * 3600 * 1000LL,
                                               zh ? QStringLiteral("发布说明.pdf") : QStringLiteral("release-notes.pdf"))}});
        // Built inside the loop so that the page is created under the look now in force; the page
        // of the look before is deleted with its window.
        showPage();
        type(query);
        wait(ConversationSearchPage::kDebounce);
        test::frames(2);
        // Two message hits and one file hit: `hitRows` covers both sections.
        ASSERT_EQ(page->hitRows().size(), 3);
        test::saveSnapshot(*window, QStringLiteral("conversation_search_%1").arg(QLatin1String(look.suffix)));
    }
}

}  // namespace
}  // namespace ostrel
