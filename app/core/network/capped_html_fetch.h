#pragma once

// A small, bounded fetch of a web page for link previews and page identities: https only, at most
// 5 redirects (each checked to stay on https), and at most about 256 KiB of body.
#include "app/core/network/cancel_token.h"
#include "app/core/network/http_transport.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

struct CappedHtmlPage {
    /// The body decoded as UTF-8, malformed sequences replaced.
    QString html;
    /// The address that answered, after redirects.
    QUrl uri;
};

inline constexpr int kCappedHtmlMaxRedirects = 5;
inline constexpr qint64 kCappedHtmlMaxBytes = 256 * 1024;

/// Extra request headers for one address (they may override the defaults).
using HeadersFor = std::function<HttpHeaders(const QUrl& uri)>;

/// The page at `url`, or nothing: for an address that is not https, a redirect elsewhere than
/// https, a sixth redirect, a status outside 200-299, an empty body, any failure, or a
/// cancellation. Uses `transport` when given, else a shared one on real time.
QCoro::Task<std::optional<CappedHtmlPage>> fetchCappedHtml(QString url, std::optional<CancelToken> cancel = std::nullopt,
                                                          HttpTransport* transport = nullptr,
                                                          HeadersFor headersFor = {});

}  // namespace ostrel
