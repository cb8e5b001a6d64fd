#pragma once

// Remote files kept on disk: each URL is downloaded once into the cache folder, under a name made
// from a hash of the URL, and served from there afterwards. The folder is bounded in size and in
// age: files unused for longer than the age bound go, then the least recently used ones until the
// folder fits its size bound.
#include "app/core/services/files/file_cache.h"
#include "app/framework/async/alive.h"
#include "app/framework/errors/app_exception.h"

#include <QHash>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class HttpTransport;
class Scheduler;
template <typename T>
class SharedCompletion;

/// A download the cache refuses to keep: over the size limit, not a 2xx answer, too many
/// redirects, or an address that is no http(s) URL.
class FileCacheException : public AppException {
public:
    using AppException::AppException;
};

class HttpFileCache final : public FileCache {
public:
    /// Enough for any attachment the service accepts; a larger answer is dropped unread.
    static constexpr qint64 defaultMaxFileBytes = 100LL * 1024 * 1024;
    static constexpr qint64 defaultMaxTotalBytes = 1024LL * 1024 * 1024;
    static constexpr std::chrono::hours defaultMaxAge{30 * 24};
    /// The folder is trimmed after a download at most this often.
    static constexpr std::chrono::minutes trimInterval{10};

    struct Options {
        /// Where the files go; created owner-only (0700).
        QString folder;
        std::shared_ptr<Scheduler> scheduler;
        /// The service's origin ("https://api.example.com"): only requests to it carry the token.
        QString serviceOrigin;
        /// The current access token, read afresh for each request.
        std::function<std::optional<QString>()> accessToken;
        qint64 maxFileBytes = defaultMaxFileBytes;
        qint64 maxTotalBytes = defaultMaxTotalBytes;
        std::chrono::milliseconds maxAge = defaultMaxAge;
    };

    explicit HttpFileCache(Options options);
    ~HttpFileCache() override;
    HttpFileCache(const HttpFileCache&) = delete;
    HttpFileCache& operator=(const HttpFileCache&) = delete;

    /// The cached copy, or a fresh download of `url` (requests for one URL made while it downloads
    /// share that download). The file appears under its final name only when complete. Throws
    /// FileCacheException, TransportException or AppException; nothing is kept then.
    QCoro::Task<QString> localFileFor(QString url) override;
    /// With a bound below the cache's own: a download is cut off as soon as it grows past it.
    QCoro::Task<QString> localFileFor(QString url, qint64 maxBytes) override;
    /// With extra headers for the address's own origin; a copy already there is served as it is.
    QCoro::Task<QString> localFileFor(QString url, qint64 maxBytes, QMap<QString, QString> headers) override;

    /// Removes the files unused for longer than the age bound, then the least recently used ones
    /// until the folder fits its size bound; off the UI thread. A use counts from the scheduler's
    /// clock, so a copy served from the cache is young again.
    QCoro::Task<void> trim();

    /// Where the copy of `url` lives (or would live); empty for an address that is no http(s) URL.
    QString pathFor(const QString& url) const;
    const QString& folder() const { return m_options.folder; }

private:
    Options m_options;
    std::shared_ptr<HttpTransport> m_transport;
    void trimSoon();

    QHash<QString, std::shared_ptr<SharedCompletion<QString>>> m_inflight;
    std::optional<qint64> m_lastTrimMs;
    AliveFlag m_alive;
};

}  // namespace ostrel
