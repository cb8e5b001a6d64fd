/*
 * Fetches one page by following redirects itself, one request per pass. The request's callbacks
 * write status, location and body into a Step shared with the loop, which then judges it: a
 * redirect moves the current address on, a usable body becomes the page, and other outcomes give
 * nothing. An exception from the send does not reach the caller, but ends in an empty result or in
 * the part already read.
 */
#include "app/core/network/capped_html_fetch.h"

#include "app/framework/time/scheduler.h"

namespace ostrel {

namespace {

const QByteArray kUserAgent = QByteArrayLiteral(
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.5 Mobile/15E148 Safari/604.1");
constexpr std::chrono::milliseconds kSendTimeout{5000};
constexpr std::chrono::milliseconds kReceiveTimeout{8000};

HttpTransport& defaultTransport() {
    static HttpTransport transport(std::make_shared<QtScheduler>());
    return transport;
}

// QUrl lowercases the scheme when parsing, so "HTTPS" passes as well.
bool isHttps(const QUrl& url) { return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty(); }

HttpHeaders headersFor(const QUrl& uri, const HeadersFor& extra) {
    HttpHeaders headers{{"User-Agent", kUserAgent}, {"Accept", "text/html,application/xhtml+xml"}};
    if (!extra) return headers;
    for (const auto& [name, value] : extra(uri)) {
        bool replaced = false;
        // Names match in any case, so an extra "user-agent" replaces the default value instead of
        // adding a second header. If the extras repeat a name, the last value wins.
        for (auto& [key, existing] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                existing = value;
                replaced = true;
            }
        }
        if (!replaced) headers.append({name, value});
    }
    return headers;
}

/// What one request of the loop gave.
struct Step {
    int status = 0;
    QByteArray location;
    QByteArray body;
};

}  // namespace

QCoro::Task<std::optional<CappedHtmlPage>> fetchCappedHtml(QString url, std::optional<CancelToken> cancel,
                                                          HttpTransport* transport, HeadersFor extraHeaders) {
    QUrl current(url, QUrl::StrictMode);
    if (!isHttps(current)) co_return std::nullopt;
    HttpTransport& http = transport ? *transport : defaultTransport();

    // Allows six requests: the first and five redirected ones. A sixth redirect ends the loop and
    // gives nothing.
    for (int redirects = 0; redirects <= kCappedHtmlMaxRedirects; ++redirects) {
        auto step = std::make_shared<Step>();
        HttpRequest request;
        request.url = current;
        request.headers = headersFor(current, extraHeaders);
        // Redirects come back here so that isHttps can check each target. Without acceptAnyStatus
        // the transport would throw on a 3xx status and the redirect would be lost.
        request.followRedirects = false;
        request.acceptAnyStatus = true;
        request.timeouts = HttpTimeouts{std::nullopt, kSendTimeout, kReceiveTimeout};
        request.cancel = cancel;
        request.onResponseHead = [step](int status, const HttpHeaders& headers) {
            step->status = status;
            for (const auto& [name, value] : headers) {
                if (name.compare("location", Qt::CaseInsensitive) == 0) step->location = value;
            }
        };
        // Only a successful page is read, up to the cap; the chunk that reaches it is kept whole.
        request.onChunk = [step](const QByteArray& chunk) {
            if (step->status < 200 || step->status > 299) return false;
            step->body += chunk;
            // Returning false makes the transport stop and return normally, so reaching the cap is
            // no failure. With 250000 bytes held, a 65536-byte chunk is still added, giving
            // 315536.
            return step->body.size() < kCappedHtmlMaxBytes;
        };

        std::exception_ptr failure;
        try {
            co_await http.send(std::move(request));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Checked first, so a cancelled fetch does not return a partial page.
            if (cancel && cancel->isCancelled()) co_return std::nullopt;
            // A read that broke off keeps what it gathered; a request that never got an answer
            // gives nothing.
            if (step->status < 200 || step->status > 299 || step->body.isEmpty()) co_return std::nullopt;
        }

        if (step->status >= 300 && step->status <= 399) {
            if (step->location.isEmpty()) co_return std::nullopt;
            // A relative location such as "/b" takes scheme and host from the current address.
            const QUrl next = current.resolved(QUrl(QString::fromUtf8(step->location)));
            if (!isHttps(next)) co_return std::nullopt;
            current = next;
            continue;
        }
        if (step->status < 200 || step->status > 299 || step->body.isEmpty()) co_return std::nullopt;
        co_return CappedHtmlPage{QString::fromUtf8(step->body), current};
    }
    co_return std::nullopt;
}

}  // namespace ostrel
