#pragma once

// Fetching an update archive: the candidate sources (the address, and the same path on a mirror
// when one is configured), probed and ordered by answer time when there are several; per source a
// segmented transfer (up to four ranged requests writing their parts of one preallocated file),
// or a single stream when the server offers no ranges; the length checked at the end.
#include "app/core/network/cancel_token.h"
#include "app/framework/errors/app_exception.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Scheduler;

inline constexpr qint64 kUpdateSegmentUnit = 4 * 1024 * 1024;
inline constexpr int kUpdateMaxSegments = 4;
inline constexpr int kUpdateSegmentAttempts = 3;

struct DownloadSourceProbe {
    QString url;
    /// Answered with a status from 200 to 299.
    bool ok = false;
    std::optional<qint64> contentLength;
    std::chrono::milliseconds latency{0};
};

/// One inclusive byte range.
struct SegmentRange {
    qint64 start = 0;
    qint64 end = 0;
    friend bool operator==(const SegmentRange&, const SegmentRange&) = default;
};

/// Ranges covering 0 .. total-1: one per 4 MiB, at most four; empty for a total of 0 or less.
QList<SegmentRange> planSegments(qint64 total);
/// The start of "bytes <start>-<end>/<total>", none without a match.
std::optional<qint64> parseContentRangeStart(const std::optional<QByteArray>& header);
/// True when the answer carries the expected tag exactly (a weak form of it is another tag).
bool etagStillValid(const QByteArray& expected, const std::optional<QByteArray>& actual);
/// The mirror's address for `url`, none without a usable mirror or on the same host and port.
std::optional<QString> mirrorUrlFor(const QString& url, const QString& mirrorBase);
QStringList downloadSourceCandidates(const QString& url, const QString& mirrorBase);
/// Reachable probes by latency, then the unreachable in candidate order.
QList<DownloadSourceProbe> orderDownloadSources(QList<DownloadSourceProbe> probes);

/// One HEAD request per candidate, all at once, each bounded to 4 s. Throws the cancellation.
QCoro::Task<QList<DownloadSourceProbe>> probeDownloadSources(std::shared_ptr<Scheduler> scheduler,
                                                             QStringList candidates, CancelToken cancel);
/// One reachable source without any request when there is no mirror; otherwise the probes in
/// trial order.
QCoro::Task<QList<DownloadSourceProbe>> selectDownloadSources(std::shared_ptr<Scheduler> scheduler, QString url,
                                                              CancelToken cancel, QString mirrorBase);

/// Why a segment failed; decides whether it is retried and whether the others stop.
class SegmentFailure : public AppException {
public:
    enum class Kind { client, transfer, protocol };
    SegmentFailure(Kind kind, const QString& message) : AppException(message), kind(kind) {}
    Kind kind;
};

/// The caller cancelled.
class UpdateDownloadCancelled : public AppException {
public:
    UpdateDownloadCancelled() : AppException(QStringLiteral("the download was cancelled")) {}
};

using UpdateProgress = std::function<void(qint64 received, qint64 total)>;

/// False, writing nothing, when the server offers no ranged transfer (no length, no "bytes" in
/// Accept-Ranges, no ETag) or the file is under 8 MiB. True when every segment arrived. Throws
/// UpdateDownloadCancelled, the first segment's SegmentFailure, or the HEAD request's failure; the
/// target file is then removed.
QCoro::Task<bool> downloadSegmented(std::shared_ptr<Scheduler> scheduler, QString url, QString targetPath,
                                    std::optional<CancelToken> cancel, UpdateProgress progress);

/// What one download run came to.
struct UpdateDownloadResult {
    enum class Outcome { complete, cancelled, network, truncated };
    Outcome outcome = Outcome::complete;
    /// For a failure: "sources" (the addresses in trial order, space-separated), then one
    /// "source_<i>" record per failed source and "source_<i>_skipped" where the run stopped.
    QList<QPair<QString, QString>> records;
};

/// Tries the sources in order until one delivers a file of the expected length at `targetPath`.
/// Throws only for a failure of the source selection other than a cancellation.
QCoro::Task<UpdateDownloadResult> downloadUpdateFile(std::shared_ptr<Scheduler> scheduler, CancelToken cancel,
                                                     QString url, QString mirrorBase, UpdateProgress progress,
                                                     QString targetPath);

}  // namespace ostrel
