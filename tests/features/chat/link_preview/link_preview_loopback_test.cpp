// Previews of real pages served over loopback HTTPS: redirects, relative images, silence.
#include "app/core/network/http_transport.h"
#include "app/features/chat/logic/link_preview_draft.h"
#include "app/features/chat/logic/link_preview_fetcher.h"
#include "tests/support/canned_http_server.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::CannedReply;
using test::CannedRequest;

// Runs the real fetcher against a local HTTPS server while the waits run on a fake scheduler.
// Member order matters: certificate is declared before server, which is constructed from it, and
// scheduler before fetcher.
class LinkPreviewLoopback : public ::testing::Test {
protected:
    LinkPreviewLoopback()
        : certificate(test::makeLoopbackCertificate()),
          server([](const CannedRequest& request) { return answer(request); }, certificate) {
        // The fetcher has to trust the test certificate as an authority, or the TLS handshake
        // would fail before a page is read. Only the certificate is handed over, not its key.
        fetcher->transport().addCaCertificates({certificate.first});
    }

    // Maps a path to a canned reply. An empty optional leaves the request unanswered, which
    // differs from the 404 that unknown paths receive.
    static std::optional<CannedReply> answer(const CannedRequest& request) {
        if (request.target == "/short") return CannedReply{302, {{"Location", "/articles/2026/story.html"}}, {}};
        if (request.target == "/articles/2026/story.html")
            return CannedReply{200,
                               {{"Content-Type", "text/html; charset=utf-8"}},
                               R"(<html><head><meta property="og:title" content="A story">
                                  <meta property="og:image" content="img/cover.png">
                                  <meta name="og:site_name" content="News"></head><body>...</body></html>)"};
        if (request.target == "/untitled") return CannedReply{200, {{"Content-Type", "text/html"}}, "<p>no title</p>"};
        if (request.target == "/silent") return std::nullopt;
        return CannedReply{404, {}, {}};
    }

    template <typename T>
    T run(QCoro::Task<T> task, test::TimeLapse mode = test::TimeLapse::steady) {
        return test::runTimeLapse(std::move(task), *scheduler, mode);
    }

    // Takes the scheduler by value so that the coroutine frame keeps it alive across the wait. The
    // result is always true and carries no information.
    static QCoro::Task<bool> idleFor(std::shared_ptr<Scheduler> scheduler, std::chrono::milliseconds duration) {
        co_await scheduler->sleep(duration);
        co_return true;
    }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::pair<QSslCertificate, QSslKey> certificate;
    test::CannedHttpServer server;
    std::shared_ptr<LinkPreviewFetcher> fetcher = std::make_shared<LinkPreviewFetcher>(scheduler);
};

TEST_F(LinkPreviewLoopback, follows_the_redirect_and_resolves_the_image_against_the_final_page) {
    const QString requested = server.origin() + "/short";
    const auto card = run(fetcher->fetch(requested, CancelToken()));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->url, requested);
    EXPECT_EQ(card->title, "A story");
    // img/cover.png is resolved against /articles/2026/story.html. Using the requested /short as
    // the base would give /img/cover.png.
    EXPECT_EQ(card->imageUrl, server.origin() + "/articles/2026/img/cover.png");
    EXPECT_EQ(card->siteName, "News");

    // A page that answers 200 but has no title gives no card, and neither does the 404 for /gone.
    EXPECT_FALSE(run(fetcher->fetch(server.origin() + "/untitled", CancelToken())));
    EXPECT_FALSE(run(fetcher->fetch(server.origin() + "/gone", CancelToken())));
}

TEST_F(LinkPreviewLoopback, the_draft_shows_the_fetched_card_and_a_send_to_a_silent_page_gives_up) {
    LinkPreviewDraftNotifier draft{Ref{}, std::make_shared<fakes::FakeUrlAutolinkSyntax>(), fetcher, scheduler};
    draft.onTextChanged("read " + server.origin() + "/short please");
    // 1500 ms covers the 700 ms typing pause and leaves 800 ms for the redirect and the page.
    run(idleFor(scheduler, 1500ms));
    ASSERT_TRUE(draft.state());
    EXPECT_EQ(draft.state()->title, "A story");
    // One request for /short and one for the story; the cover image is not downloaded.
    EXPECT_EQ(server.requests().size(), 2);

    const qint64 before = scheduler->nowMs();
    // The draft still shows the card of /short, which must not go along with another address. The
    // send therefore starts its own fetch, and that one gets no answer.
    const auto sent = run(draft.resolveForSend(server.origin() + "/silent"), test::TimeLapse::jumpWhenQuiet);
    EXPECT_EQ(sent, std::nullopt);
    EXPECT_LE(scheduler->nowMs() - before, 1300) << "the send waits 1200 ms, not the transport's time-outs";
    // Shows that the request did reach the server, so the missing card comes from the silence and
    // not from a fetch that never started.
    EXPECT_EQ(server.requests().last().target, "/silent");
}

}  // namespace
}  // namespace ostrel
