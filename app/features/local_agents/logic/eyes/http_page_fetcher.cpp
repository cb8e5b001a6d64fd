/*
 * Fetches one page by following redirects in a loop, with a new address check, request and state
 * for each hop. The transport's callbacks and two successive timers write into a shared PageHop;
 * once the send ends, the loop reads that state to choose between the next hop, a failure, an
 * unsupported type and a decoded page. A timer sets its flag and then cancels the request, so the
 * error handler can tell the fetcher's own time limits from network trouble. judgeTarget runs the
 * address check alone, for pages that a browser loads.
 */
#include "app/features/local_agents/logic/eyes/http_page_fetcher.h"

#include "app/core/network/cancel_token.h"
#include "app/core/network/http_transport.h"
#include "app/features/local_agents/logic/eyes/page_text_decoding.h"
#include "app/framework/time/scheduler.h"

namespace ostrel {

namespace {

const QByteArray kPageUserAgent = QByteArrayLiteral(
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 "
    "Safari/605.1.15");
// Names the same three types as isReadablePageType; a type added to one belongs in the other too.
const QByteArray kPageAccept = QByteArrayLiteral("text/html,application/xhtml+xml,text/plain");

// Other 3xx statuses, such as 304, are not followed and go on to the type check.
bool isPageRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isReadablePageType(const QString& mimeType) {
    return mimeType == QLatin1String("text/html") || mimeType == QLatin1String("application/xhtml+xml") ||
           mimeType == QLatin1String("text/plain");
}

/// What the callbacks of one hop share with the fetch.
struct PageHop {
    int status = 0;
    QByteArray location;
    QByteArray contentType;
    /// The answer is a page of a readable type whose body is collected.
    bool reading = false;
    QByteArray body;
    // Set by the size limit and by the reading limit alike; it becomes FetchSuccess::truncated.
    bool capped = false;
    bool headersLate = false;
    bool readingCut = false;
    CancelToken cancel;
    /// The bound on the headers, then the bound on reading the body.
    ScopedTimer bound;
};

FetchFailed pageTimedOut() { return FetchFailed{QStringLiteral("it did not respond in time"), std::nullopt}; }

FetchFailed pageUnreachable(const QString& detail) {
    return FetchFailed{QStringLiteral("could not connect (%1)").arg(detail.isEmpty() ? QStringLiteral("network error") : detail),
                       std::nullopt};
}

}  // namespace

HttpPageFetcher::HttpPageFetcher(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<const FetchHostPolicy> policy,
                                 HostResolver resolver)
    : m_scheduler(std::move(scheduler)), m_policy(std::move(policy)), m_resolver(std::move(resolver)) {}

QCoro::Task<FetchOutcome> HttpPageFetcher::fetch(QString address) const {
    QUrl url(address.trimmed(), QUrl::StrictMode);
    // An address without a scheme, such as example.com/page, is valid to QUrl. It passes here and
    // resolveAndPin then refuses it as badScheme.
    if (!url.isValid()) co_return FetchFailed{QStringLiteral("not a valid URL"), std::nullopt};
    // The frame keeps what it needs: the fetcher may go while a fetch runs.
    const std::shared_ptr<Scheduler> scheduler = m_scheduler;
    const std::shared_ptr<const FetchHostPolicy> policy = m_policy;
    const HostResolver resolver = m_resolver;
    // A client of its own, gone when the fetch returns: no cookie, cache or connection outlives it.
    const auto http = std::make_shared<HttpTransport>(scheduler);

    for (int hop = 0;; ++hop) {
        // Hop 0 is the first request, so hops 0 to 5 allow five redirects and the sixth ends the
        // fetch.
        if (hop > maxRedirects) co_return FetchFailed{QStringLiteral("there were too many redirects"), std::nullopt};
        // Credentials written into an address never travel.
        url.setUserInfo(QString());
        PinnedTarget target;
        try {
            auto pinning = resolveAndPin(url, policy, resolver);
            target = co_await pinning;
        } catch (const FetchBlockedException& e) {
            // FetchBlockedException derives from AppException, so this handler must stay ahead of
            // the general one, or a refusal would be reported as a failed connection.
            co_return FetchBlocked{e.block()};
        } catch (const TimeoutException&) {
            co_return pageTimedOut();
        } catch (const AppException& e) {
            co_return pageUnreachable(e.message());
        }

        auto state = std::make_shared<PageHop>();
        // The state owns the timer, so a strong pointer in the timer's callback would keep both
        // alive in a cycle. With a weak one, a callback that comes after the hop has ended finds
        // nothing and returns.
        const std::weak_ptr<PageHop> weak = state;
        // Started after name resolution, which therefore does not count against the ten seconds.
        state->bound = scheduler->singleShot(headersTimeout, [weak] {
            if (const auto hopState = weak.lock()) {
                hopState->headersLate = true;
                hopState->cancel.cancel();
            }
        });
        HttpRequest request;
        request.url = target.url;
        // Empty for a trusted origin, which is reached by its host name.
        request.connectTo = target.address;
        request.headers = {{"User-Agent", kPageUserAgent}, {"Accept", kPageAccept}};
        // Redirects have to come back to this loop: one followed inside the transport would skip
        // resolveAndPin.
        request.followRedirects = false;
        request.acceptAnyStatus = true;
        request.cancel = state->cancel;
        request.onResponseHead = [weak, scheduler](int status, const HttpHeaders& headers) {
            const auto hopState = weak.lock();
            if (!hopState) return;
            hopState->status = status;
            for (const auto& [name, value] : headers) {
                if (name.compare("location", Qt::CaseInsensitive) == 0) hopState->location = value;
                else if (name.compare("content-type", Qt::CaseInsensitive) == 0) hopState->contentType = value;
            }
            // The headers are in, so their limit ends. The reading limit takes its place below
            // only when the body is wanted.
            hopState->bound.cancel();
            if (isPageRedirect(status) || status >= 400 || !isReadablePageType(pageMimeType(hopState->contentType)))
                return;
            hopState->reading = true;
            hopState->bound = scheduler->singleShot(readingTimeout, [weak] {
                if (const auto reading = weak.lock()) {
                    reading->readingCut = true;
                    reading->cancel.cancel();
                }
            });
        };
        request.onChunk = [weak](const QByteArray& chunk) {
            const auto hopState = weak.lock();
            // The body of a redirect, an error or an unreadable type is turned away at its first
            // chunk.
            if (!hopState || !hopState->reading) return false;
            hopState->body += chunk;
            if (hopState->body.size() <= maxBodyBytes) return true;
            // The error handler below does not look at this flag, so it counts on a false return
            // ending the send without a TransportException.
            hopState->capped = true;
            return false;
        };

        try {
            auto sending = http->send(std::move(request));
            co_await sending;
        } catch (const TransportException& e) {
            state->bound.cancel();
            // A page whose reading ran out of time is kept: control leaves the handler and goes on
            // to the checks below with what has arrived, marked as truncated.
            if (state->readingCut && state->reading) {
                state->capped = true;
            } else if (state->headersLate) {
                co_return pageTimedOut();
            } else {
                switch (e.kind()) {
                case TransportFailureKind::connectionTimeout:
                case TransportFailureKind::sendTimeout:
                case TransportFailureKind::receiveTimeout: co_return pageTimedOut();
                case TransportFailureKind::badResponse:
                case TransportFailureKind::cancelled:
                case TransportFailureKind::badCertificate:
                case TransportFailureKind::connectionError:
                case TransportFailureKind::unknown: co_return pageUnreachable(e.message());
                }
            }
        }
        // Stops the reading timer, which would otherwise stay armed while the state is alive.
        state->bound.cancel();

        const int status = state->status;
        if (isPageRedirect(status)) {
            if (state->location.trimmed().isEmpty())
                co_return FetchFailed{QStringLiteral("redirect without a target"), std::nullopt};
            url = url.resolved(QUrl(QString::fromUtf8(state->location.trimmed())));
            continue;
        }
        if (status >= 400) co_return FetchFailed{QStringLiteral("the site returned %1").arg(status), status};
        // The head callback made the same check, but that only decided whether to collect the
        // body; the outcome is chosen here.
        const QString mimeType = pageMimeType(state->contentType);
        if (!isReadablePageType(mimeType)) co_return FetchUnsupportedType{mimeType};
        const bool truncated = state->capped;
        co_return FetchSuccess{decodePageBody(std::move(state->body), state->contentType, truncated), url, mimeType,
                               truncated};
    }
}

QCoro::Task<HostBlock> HttpPageFetcher::judgeTarget(QUrl url) const {
    try {
        auto pinning = resolveAndPin(std::move(url), m_policy, m_resolver);
        co_await pinning;
    } catch (const FetchBlockedException& e) {
        // Only a refusal becomes a verdict. A failed or timed-out lookup passes through to the
        // caller.
        co_return e.block();
    }
    co_return HostBlock::none;
}

}  // namespace ostrel
