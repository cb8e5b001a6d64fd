/*
 * Keeps downloaded copies of remote files in one folder and answers from there when a copy exists.
 * A request looks for the finished file first, then for a running download under the same key, and
 * otherwise starts its own, which streams into a temporary file that is renamed into place at the
 * end. The in-flight entry goes in before the first suspension of the download and comes out
 * before its waiters are told. The cache object may be destroyed while a download is suspended, so
 * what the rest of the coroutine needs is held in locals and members are touched behind the alive
 * token. A finished download may also start a trim of the folder on a pool thread.
 */
#include "app/core/services/files/http_file_cache.h"

#include "app/core/network/http_transport.h"
#include "app/framework/async/shared_completion.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/time/scheduler.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

using namespace std::chrono_literals;

// The first request is hop 0 and the limit is tested after a redirect answer, so five redirects
// are followed and a sixth fails: six requests at most.
constexpr int kMaxRedirects = 5;
const HttpTimeouts kTimeouts{15000ms, std::nullopt, 60000ms};

bool isHttpUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

int effectivePort(const QUrl& url) {
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

/// A short, plain extension of the URL's path ("m4a"), kept so players can tell the type by name.
QString extensionOf(const QUrl& url) {
    // suffix() takes what follows the last dot, so "a.tar.GZ" gives "gz"; a suffix of nine
    // characters, or one like "mp4~", gives no extension at all.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,8}$"));
    const QString suffix = QFileInfo(url.path()).suffix();
    return plain.match(suffix).hasMatch() ? suffix.toLower() : QString();
}

/// What one hop of a download saw.
struct Hop {
    // Stays 0 until the response head has been seen, and the 2xx test in onChunk refuses data as
    // long as it is 0.
    int status = 0;
    QByteArray location;
    // Set from the declared length or from the bytes counted, whichever shows the excess first.
    bool tooLarge = false;
    QString writeError;
};

struct Download {
    QUrl url;
    QString tempPath;
    qint64 maxBytes = 0;
    QUrl serviceOrigin;
    std::function<std::optional<QString>()> accessToken;
    /// For the first address's origin only.
    QMap<QString, QString> extraHeaders;
};

HttpHeaders headersFor(const Download& download, const QUrl& url) {
    HttpHeaders headers;
    if (sameOrigin(url, download.url)) {
        // The origin is compared again for each hop: a redirect to another host loses these
        // headers, and one back to the first origin gets them again.
        for (auto it = download.extraHeaders.cbegin(); it != download.extraHeaders.cend(); ++it)
            headers.push_back({it.key().toUtf8(), it.value().toUtf8()});
    }
    if (!download.accessToken || !sameOrigin(url, download.serviceOrigin)) return headers;
    // Asked for just when this hop goes to the service's origin, so a token renewed between two
    // hops is picked up.
    const std::optional<QString> token = download.accessToken();
    if (!token || token->isEmpty()) return headers;
    headers.push_back({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()});
    return headers;
}

/// Streams `download.url` into its temporary file, following redirects by hand so the token is
/// decided afresh for every address (it never follows a redirect to another origin).
QCoro::Task<void> fetchInto(std::shared_ptr<HttpTransport> transport, Download download) {
    QUrl url = download.url;
    for (int hop = 0;; ++hop) {
        // Fresh for each hop, so a Location or a size verdict from the previous answer cannot
        // carry over. It is shared because the callbacks handed to the transport hold it as well.
        auto seen = std::make_shared<Hop>();
        auto file = std::make_shared<QFile>(download.tempPath);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw AppException(QStringLiteral("cannot write the download: ") + file->errorString());
        // Narrowed to the owner while the file is still empty, before a byte of the body arrives.
        file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        HttpRequest request;
        request.url = url;
        request.headers = headersFor(download, url);
        request.timeouts = kTimeouts;
        request.followRedirects = false;
        // A redirect has to come back as an ordinary answer, because the code below reads its
        // status and Location.
        request.acceptAnyStatus = true;
        const qint64 maxBytes = download.maxBytes;
        request.onResponseHead = [seen, maxBytes](int status, const HttpHeaders& headers) {
            seen->status = status;
            for (const auto& [name, value] : headers) {
                if (name.compare("location", Qt::CaseInsensitive) == 0) seen->location = value;
                // A declared length over the bound makes onChunk refuse the first chunk, with
                // nothing written. A missing or unreadable length gives no verdict here
                // (toLongLong() yields 0), and the count in onChunk decides.
                if (name.compare("content-length", Qt::CaseInsensitive) == 0 && value.toLongLong() > maxBytes)
                    seen->tooLarge = true;
            }
        };
        // When a chunk is refused, the reason stays in `seen` for the code after the send to turn
        // into an exception.
        request.onChunk = [seen, file, maxBytes](const QByteArray& chunk) {
            if (seen->status < 200 || seen->status > 299 || seen->tooLarge) return false;
            // Tested before writing: with a bound of 100 and 90 bytes stored, a chunk of 10 is
            // written and one of 11 is refused whole. size() includes bytes still in QFile's
            // buffer.
            if (file->size() + chunk.size() > maxBytes) {
                seen->tooLarge = true;
                return false;
            }
            if (file->write(chunk) != chunk.size()) {
                seen->writeError = file->errorString();
                return false;
            }
            return true;
        };
        auto sending = transport->send(std::move(request));
        const HttpResponse response = co_await sending;
        // Buffered bytes may fail to reach the disk only at this point, and close() returns
        // nothing to tell of it.
        const bool flushed = file->flush();
        file->close();

        if (seen->status == 0) seen->status = response.status;
        // The size verdict and the write error come before the 2xx test: a download cut off by
        // onChunk still has status 200 and would otherwise pass for complete.
        if (seen->tooLarge)
            throw FileCacheException(QStringLiteral("the file is larger than %1 bytes").arg(download.maxBytes));
        if (!seen->writeError.isEmpty() || !flushed)
            throw AppException(QStringLiteral("cannot write the download: ") + seen->writeError);
        if (seen->status >= 200 && seen->status <= 299) co_return;

        const bool redirect = seen->status == 301 || seen->status == 302 || seen->status == 303 ||
                              seen->status == 307 || seen->status == 308;
        if (!redirect)
            throw FileCacheException(QStringLiteral("the server answered HTTP %1").arg(seen->status));
        if (hop >= kMaxRedirects) throw FileCacheException(QStringLiteral("too many redirects"));
        const QUrl next = url.resolved(QUrl::fromEncoded(seen->location));
        if (!isHttpUrl(next)) throw FileCacheException(QStringLiteral("a redirect to an unusable address"));
        // Refused even when the host stays the same; the other direction, from http to https, is
        // followed.
        if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
            next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
            throw FileCacheException(QStringLiteral("a redirect from https to plain http"));
        url = next;
    }
}

/// Oldest use first: past the age bound everything goes, then files until the folder fits.
void trimFileCacheFolder(const QString& folder, qint64 nowMs, qint64 maxAgeMs, qint64 maxTotalBytes) {
    // QDir::Time puts the newest first, hence Reversed. The modification time stands for the last
    // use, since touchCachedFile moves it forward. Leftover ".part" files are listed too and age
    // out like the copies.
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Time | QDir::Reversed);
    qint64 total = 0;
    for (const QFileInfo& info : files) total += info.size();
    for (const QFileInfo& info : files) {
        const bool stale = nowMs - info.lastModified().toMSecsSinceEpoch() > maxAgeMs;
        // Sizes of 40, 50 and 30, oldest first, with a bound of 90: the total of 120 falls to 80
        // after the first removal and the other two stay, unless stale. A file that cannot be
        // removed keeps counting, so a younger one goes in its place.
        if ((stale || total > maxTotalBytes) && QFile::remove(info.filePath())) total -= info.size();
    }
}

/// Marks a copy as just used, so the trim keeps it longest.
void touchCachedFile(const QString& path, qint64 nowMs) {
    // setFileTime() needs an open file, and Append opens it without cutting its content.
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC), QFileDevice::FileModificationTime);
}

}  // namespace

// `m_options` has to be declared before `m_transport`: the parameter has been moved from by then,
// and the transport takes the scheduler from the member.
HttpFileCache::HttpFileCache(Options options)
    : m_options(std::move(options)), m_transport(std::make_shared<HttpTransport>(m_options.scheduler)) {}

HttpFileCache::~HttpFileCache() = default;

QString HttpFileCache::pathFor(const QString& url) const {
    const QUrl parsed(url);
    if (!isHttpUrl(parsed)) return {};
    // Hashing the encoded form lets spellings that encode alike share one file, while another
    // query string gives another file. The name is 64 hex digits, followed by ".m4a" or the like
    // when the path has a plain extension.
    const QByteArray key = parsed.toEncoded();
    QString name = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex());
    const QString extension = extensionOf(parsed);
    if (!extension.isEmpty()) name += QLatin1Char('.') + extension;
    return QDir(m_options.folder).filePath(name);
}

QCoro::Task<QString> HttpFileCache::localFileFor(QString url) { return localFileFor(std::move(url), m_options.maxFileBytes); }

QCoro::Task<QString> HttpFileCache::localFileFor(QString url, qint64 maxBytes) {
    return localFileFor(std::move(url), maxBytes, {});
}

// The parameters are taken by value because the coroutine frame must own them across its
// suspensions.
QCoro::Task<QString> HttpFileCache::localFileFor(QString url, qint64 maxBytes, QMap<QString, QString> headers) {
    // A caller can lower the bound but not raise it above the cache's own.
    const qint64 cap = std::min(maxBytes, m_options.maxFileBytes);
    const QString target = pathFor(url);
    if (target.isEmpty()) throw FileCacheException(QStringLiteral("not an http(s) address"));
    // The bound holds for stored copies too: a file fetched under a larger one is refused to a
    // caller with a smaller one, and stays in the folder.
    if (const QFileInfo existing(target); existing.isFile()) {
        if (existing.size() > cap) throw FileCacheException(QStringLiteral("the file is larger than %1 bytes").arg(cap));
        touchCachedFile(target, m_options.scheduler->nowMs());
        co_return target;
    }

    // Downloads under different bounds do not share: a smaller bound would fail the larger one.
    const QString key = QUrl(url).toString(QUrl::FullyEncoded) + QLatin1Char(' ') + QString::number(cap);
    if (const auto running = m_inflight.value(key)) {
        auto waiting = running->wait();
        const QString path = co_await waiting;
        co_return path;
    }

    auto done = std::make_shared<SharedCompletion<QString>>();
    // Nothing suspends between the lookup above and this insert, so a second caller on the same
    // thread finds the entry instead of starting the same download again.
    m_inflight.insert(key, done);
    const AliveToken alive = m_alive.token();
    Download download{QUrl(url), {}, cap, QUrl(m_options.serviceOrigin), m_options.accessToken, std::move(headers)};
    // The random part separates two downloads of one URL under different bounds, which have
    // different keys but the same target.
    download.tempPath = target + QStringLiteral(".") + QString::number(QRandomGenerator::system()->generate64(), 36) +
                        QStringLiteral(".part");
    // Held locally so the transport outlives the download even when the cache does not.
    std::shared_ptr<HttpTransport> transport = m_transport;
    // Stored instead of being handled in the catch block, so the steps below run in one order for
    // success and failure alike.
    std::exception_ptr failure;
    try {
        if (!ensurePrivateDir(m_options.folder))
            throw AppException(QStringLiteral("cannot create the file cache folder"));
        auto fetching = fetchInto(transport, download);
        co_await fetching;
        // QFile::rename() does not replace an existing file, and a download under another bound
        // may have put its copy here meanwhile.
        QFile::remove(target);
        if (!QFile::rename(download.tempPath, target)) throw AppException(QStringLiteral("cannot keep the download"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) QFile::remove(download.tempPath);
    // Taken out before the waiters are told: one that asks again right after a failure then starts
    // a new download instead of joining the settled one.
    if (alive) m_inflight.remove(key);
    if (failure) {
        done->reject(failure);
        std::rethrow_exception(failure);
    }
    done->resolve(target);
    if (alive) trimSoon();
    co_return target;
}

void HttpFileCache::trimSoon() {
    const qint64 now = m_options.scheduler->nowMs();
    // After a trim begun at minute 0, a download ending at minute 9 starts none and one at minute
    // 10 does.
    if (m_lastTrimMs && now - *m_lastTrimMs < std::chrono::milliseconds(trimInterval).count()) return;
    // Recorded when the trim starts, so further downloads within the interval do not start a
    // second one beside it.
    m_lastTrimMs = now;
    fireAndForget(trim(), QStringLiteral("file_cache.trim"));
}

QCoro::Task<void> HttpFileCache::trim() {
    // The arguments are copied into the task, so the pool thread works without touching a member
    // of the cache.
    QFuture<void> trimming = QtConcurrent::run(&trimFileCacheFolder, m_options.folder, m_options.scheduler->nowMs(),
                                               qint64(m_options.maxAge.count()), m_options.maxTotalBytes);
    co_await trimming;
}

}  // namespace ostrel
