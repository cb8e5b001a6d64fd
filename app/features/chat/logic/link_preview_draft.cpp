/*
 * Keeps the link preview of a composer's text in step with typing and hands it over on send. A
 * text change picks the first address, waits out a debounce, then starts a request whose
 * completion callback publishes the card. Each request is a shared object, so a send can detach it
 * from the notifier and go on waiting while the draft is already reset. `m_inFlight` marks the
 * request whose answer still counts; clearing it makes a late answer harmless.
 */
#include "app/features/chat/logic/link_preview_draft.h"

#include "app/core/text/inline_syntaxes.h"
#include "app/features/chat/logic/link_preview_fetcher.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/time_providers.h"

#include <coroutine>

namespace ostrel {
namespace {

// Holds the fetcher and the request by shared_ptr, so both survive the notifier while the fetch
// runs. An exception leaves `result` empty, and the waiters still run.
QCoro::Task<void> runRequest(std::shared_ptr<LinkPreviewFetcher> fetcher, std::shared_ptr<LinkPreviewRequest> request) {
    std::optional<LinkPreviewFragment> result;
    try {
        auto fetching = fetcher->fetch(request->url, request->cancel);
        result = co_await std::move(fetching);
    } catch (...) {
    }
    // `done` and `result` are set before any waiter runs, because waiters read them. The list is
    // moved out first, so a waiter that touches the request cannot disturb the loop.
    request->done = true;
    request->result = std::move(result);
    std::vector<std::function<void()>> waiters = std::move(request->onDone);
    request->onDone.clear();
    for (auto& waiter : waiters) waiter();
}

/// Waits for a request to end, or for `bound` to pass; true when it ended in time.
struct BoundedRequestWait {
    std::shared_ptr<LinkPreviewRequest> request;
    std::shared_ptr<Scheduler> scheduler;
    std::chrono::milliseconds bound;
    TimerHandle timer = {};
    bool timedOut = false;

    bool await_ready() const noexcept { return request->done; }
    void await_suspend(std::coroutine_handle<> handle) {
        // Fetch end and timeout race for one coroutine handle, which may be resumed only once. The
        // flag is shared by both callbacks because the loser can run after the coroutine, and this
        // awaiter with it, is gone; it must test the flag before touching `this`.
        auto settled = std::make_shared<bool>(false);
        request->onDone.push_back([settled, handle] {
            if (*settled) return;
            *settled = true;
            handle.resume();
        });
        timer = scheduler->singleShot(bound, [settled, handle, this] {
            if (*settled) return;
            *settled = true;
            timedOut = true;
            // Has to stay the last statement: resuming may run the coroutine to its end and
            // destroy the awaiter.
            handle.resume();
        });
    }
    bool await_resume() {
        timer.cancel();
        return !timedOut;
    }
};

}  // namespace

LinkPreviewDraftNotifier::LinkPreviewDraftNotifier(Ref ref, std::shared_ptr<const UrlAutolinkSyntax> urlSyntax,
                                                   std::shared_ptr<LinkPreviewFetcher> fetcher,
                                                   std::shared_ptr<Scheduler> scheduler)
    : Notifier(std::move(ref)),
      m_urlSyntax(std::move(urlSyntax)),
      m_fetcher(std::move(fetcher)),
      m_scheduler(std::move(scheduler)) {}

// A request taken over by a send is no longer in `m_inFlight`, so closing the chat room does not
// cancel it.
LinkPreviewDraftNotifier::~LinkPreviewDraftNotifier() {
    m_debounce.cancel();
    if (m_inFlight) m_inFlight->cancel.cancel();
}

// While an address is being typed, each new form of it restarts the 700 ms delay; text typed after
// it leaves the address equal and the timer running. Removing the address forgets the dismissal
// too, so typing it again brings a card back.
void LinkPreviewDraftNotifier::onTextChanged(const QString& text) {
    const std::optional<QString> url = m_urlSyntax->firstUrlIn(text);
    if (!url) {
        resetAll();
        return;
    }
    if (url == m_dismissedUrl) return;
    m_dismissedUrl.reset();
    if (url == m_currentUrl) return;
    m_currentUrl = url;
    clearCard();
    m_debounce = m_scheduler->singleShot(debounceDelay, this, [this, target = *url] { fetch(target); });
}

void LinkPreviewDraftNotifier::dismiss() {
    // Clearing the card also stops a pending debounce or fetch, so a dismissal before the card
    // appears works as well.
    m_dismissedUrl = m_currentUrl;
    clearCard();
}

// For a send only: it skips the debounce and leaves `m_inFlight` alone, so the answer never
// becomes the draft's card.
std::shared_ptr<LinkPreviewRequest> LinkPreviewDraftNotifier::startRequest(const QString& url) {
    auto request = std::make_shared<LinkPreviewRequest>();
    request->url = url;
    fireAndForget(runRequest(m_fetcher, request), QStringLiteral("LinkPreviewDraft.fetch"));
    return request;
}

void LinkPreviewDraftNotifier::fetch(const QString& url) {
    if (m_inFlight) m_inFlight->cancel.cancel();
    auto request = std::make_shared<LinkPreviewRequest>();
    request->url = url;
    m_inFlight = request;
    // The callback is stored inside the request, so a strong pointer here would make the request
    // own itself.
    std::weak_ptr<LinkPreviewRequest> weak = request;
    // Registered before the request starts, so an immediate completion is not missed. The answer
    // is dropped if another request replaced this one or a send took it over.
    request->onDone.push_back([this, alive = aliveToken(), weak] {
        const auto finished = weak.lock();
        if (!alive || !finished || m_inFlight != finished) return;
        m_inFlight.reset();
        if (finished->result && m_currentUrl == finished->url) setState(finished->result);
    });
    fireAndForget(runRequest(m_fetcher, request), QStringLiteral("LinkPreviewDraft.fetch"));
}

void LinkPreviewDraftNotifier::clearCard() {
    m_debounce.cancel();
    // Cancelling and then forgetting the request covers a fetch that finishes anyway: its callback
    // no longer finds itself in `m_inFlight`.
    if (m_inFlight) m_inFlight->cancel.cancel();
    m_inFlight.reset();
    if (aliveToken() && state()) setState(std::nullopt);
}

void LinkPreviewDraftNotifier::resetAll() {
    m_currentUrl.reset();
    m_dismissedUrl.reset();
    clearCard();
}

QCoro::Task<std::optional<LinkPreviewFragment>> LinkPreviewDraftNotifier::resolveForSend(QString text) {
    const std::optional<QString> url = m_urlSyntax->firstUrlIn(text);
    if (state() && url && state()->url == *url) {
        // Copied before the reset, which clears the state.
        std::optional<LinkPreviewFragment> shown = state();
        resetAll();
        co_return shown;
    }
    if (!url || url == m_dismissedUrl) {
        resetAll();
        co_return std::nullopt;
    }
    // The send takes the fetch over, so resetting the draft must not cancel it.
    std::shared_ptr<LinkPreviewRequest> request =
        (m_inFlight && m_inFlight->url == *url) ? m_inFlight : startRequest(*url);
    m_inFlight.reset();
    resetAll();

    // Nothing of the notifier is touched after this wait: the chat room may be gone by then.
    // A named awaiter: GCC 12 mishandles a temporary with members in a co_await expression.
    BoundedRequestWait waiting{request, m_scheduler, sendWait};
    const bool finished = co_await waiting;
    if (!finished) {
        request->cancel.cancel();
        co_return std::nullopt;
    }
    if (!request->result || request->result->url != *url) co_return std::nullopt;
    // A copy: QCoro's co_return moves from a non-local value, and the request is shared.
    auto result = request->result;
    co_return result;
}

const Provider<std::shared_ptr<const UrlAutolinkSyntax>> linkPreviewUrlSyntaxProvider{
    QStringLiteral("linkPreviewUrlSyntaxProvider"),
    [](Ref&) -> std::shared_ptr<const UrlAutolinkSyntax> { return std::make_shared<RendererUrlAutolinkSyntax>(); }};

// The conversation id only selects the instance, so the factory ignores it. Every draft gets its
// own fetcher, and with it its own HTTP client.
const NotifierProviderFamily<LinkPreviewDraftNotifier, QString> linkPreviewDraftProvider{
    QStringLiteral("linkPreviewDraftProvider"),
    [](Ref& ref, const QString&) {
        std::shared_ptr<Scheduler> scheduler = *ref.watch(schedulerProvider);
        auto fetcher = std::make_shared<LinkPreviewFetcher>(scheduler);
        return std::make_unique<LinkPreviewDraftNotifier>(ref, *ref.watch(linkPreviewUrlSyntaxProvider),
                                                          std::move(fetcher), std::move(scheduler));
    },
    ProviderOptions{.autoDispose = true}};

}  // namespace ostrel
