// The composer's preview card on fake time: debounce, stale results, dismissal and the bounded
// wait of a send.
#include "app/features/chat/logic/link_preview_draft.h"
#include "app/features/chat/logic/link_preview_fetcher.h"
#include "app/framework/async/run_task.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

/// Answers every address after `latency` of fake time with a card titled after it.
class StubFetcher final : public LinkPreviewFetcher {
public:
    explicit StubFetcher(std::shared_ptr<FakeScheduler> scheduler) : LinkPreviewFetcher(scheduler), m_scheduler(scheduler) {}

    QCoro::Task<std::optional<LinkPreviewFragment>> fetch(QString url, CancelToken cancel) override {
        calls << url;
        tokens << cancel;
        auto waiting = m_scheduler->sleep(latency);
        co_await std::move(waiting);
        if (cancel.isCancelled()) co_return std::nullopt;
        co_return LinkPreviewFragment{.url = url, .title = QStringLiteral("About ") + url};
    }

    std::chrono::milliseconds latency = 100ms;
    QStringList calls;
    QList<CancelToken> tokens;

private:
    std::shared_ptr<FakeScheduler> m_scheduler;
};

class LinkPreviewDraft : public ::testing::Test {
protected:
    std::optional<QString> shownUrl() const {
        return draft.state() ? std::optional<QString>(draft.state()->url) : std::nullopt;
    }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<StubFetcher> fetcher = std::make_shared<StubFetcher>(scheduler);
    LinkPreviewDraftNotifier draft{Ref{}, std::make_shared<fakes::FakeUrlAutolinkSyntax>(), fetcher, scheduler};
};

TEST_F(LinkPreviewDraft, fetches_once_after_typing_pauses_and_drops_stale_results) {
    draft.onTextChanged("see https://a.example/p");
    scheduler->advance(300ms);
    draft.onTextChanged("see https://a.example/pa");
    scheduler->advance(300ms);
    draft.onTextChanged("see https://a.example/page and more words");
    scheduler->advance(699ms);
    EXPECT_TRUE(fetcher->calls.isEmpty()) << "each new address restarts the 700 ms wait";
    scheduler->advance(1ms);
    EXPECT_EQ(fetcher->calls, QStringList{"https://a.example/page"});
    scheduler->advance(100ms);
    EXPECT_EQ(shownUrl(), "https://a.example/page");

    // A new address while the old one's fetch runs: the old result never shows.
    draft.onTextChanged("https://b.example/");
    EXPECT_EQ(shownUrl(), std::nullopt) << "a new address clears the card at once";
    scheduler->advance(700ms);
    draft.onTextChanged("https://c.example/");
    EXPECT_TRUE(fetcher->tokens.last().isCancelled());
    scheduler->advance(100ms);
    EXPECT_EQ(shownUrl(), std::nullopt) << "the cancelled fetch of b ended without showing";
    scheduler->advance(600ms);
    EXPECT_EQ(shownUrl(), std::nullopt);
    scheduler->advance(100ms);
    EXPECT_EQ(shownUrl(), "https://c.example/");

    draft.onTextChanged("no address left");
    EXPECT_EQ(shownUrl(), std::nullopt);
}

TEST_F(LinkPreviewDraft, a_dismissed_address_stays_closed_until_the_address_changes) {
    draft.onTextChanged("https://a.example/");
    scheduler->advance(800ms);
    ASSERT_EQ(shownUrl(), "https://a.example/");

    draft.dismiss();
    EXPECT_EQ(shownUrl(), std::nullopt);
    draft.onTextChanged("https://a.example/ and more text");
    scheduler->advance(2s);
    EXPECT_EQ(shownUrl(), std::nullopt);
    EXPECT_EQ(fetcher->calls.size(), 1);

    draft.onTextChanged("https://b.example/");
    draft.onTextChanged("https://a.example/");
    scheduler->advance(800ms);
    EXPECT_EQ(shownUrl(), "https://a.example/") << "going back to the address shows its card again";
    EXPECT_EQ(fetcher->calls.size(), 2);
}

TEST_F(LinkPreviewDraft, a_send_takes_the_card_or_waits_at_most_the_send_wait) {
    // The card on screen goes along at once, and the draft starts over.
    draft.onTextChanged("https://a.example/");
    scheduler->advance(800ms);
    EXPECT_EQ(runTaskOnFakeTime(draft.resolveForSend("https://a.example/"), *scheduler)->url, "https://a.example/");
    EXPECT_EQ(shownUrl(), std::nullopt);

    // A fetch already running for the address is taken over, not repeated.
    draft.onTextChanged("https://b.example/");
    scheduler->advance(750ms);
    const auto adopted = runTaskOnFakeTime(draft.resolveForSend("look https://b.example/"), *scheduler);
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->url, "https://b.example/");
    EXPECT_EQ(fetcher->calls, (QStringList{"https://a.example/", "https://b.example/"}));

    // No fetch yet (typed within the debounce): one starts now.
    draft.onTextChanged("https://c.example/");
    EXPECT_TRUE(runTaskOnFakeTime(draft.resolveForSend("https://c.example/"), *scheduler));

    // Too slow: the send goes without a card and the request is cancelled.
    fetcher->latency = 5s;
    const qint64 before = scheduler->nowMs();
    EXPECT_EQ(runTaskOnFakeTime(draft.resolveForSend("https://slow.example/"), *scheduler), std::nullopt);
    EXPECT_EQ(scheduler->nowMs() - before, 1200);
    EXPECT_TRUE(fetcher->tokens.last().isCancelled());

    // Dismissed or no address: none, without fetching.
    const qsizetype calls = fetcher->calls.size();
    EXPECT_EQ(runTaskOnFakeTime(draft.resolveForSend("plain text"), *scheduler), std::nullopt);
    draft.onTextChanged("https://d.example/");
    draft.dismiss();
    EXPECT_EQ(runTaskOnFakeTime(draft.resolveForSend("https://d.example/"), *scheduler), std::nullopt);
    EXPECT_EQ(fetcher->calls.size(), calls);
}

}  // namespace
}  // namespace ostrel
