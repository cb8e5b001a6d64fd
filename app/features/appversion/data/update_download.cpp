/*
 * Downloads an update file from the fastest of its sources, in parallel byte ranges where the
 * server allows it. downloadUpdateFile() drives the rest: selectDownloadSources() probes the
 * original URL and its mirror and orders them, then for each source downloadSegmented() is tried
 * first and a plain stream takes over when it returns false. The segments share one SegmentedRun
 * and write into one pre-sized file, each at its own offset. Failures travel as exceptions up to
 * downloadUpdateFile(), which turns them into records and moves on to the next source; a cancel
 * ends the whole download.
 */
#include "app/features/appversion/data/update_download.h"

#include "app/core/network/http_transport.h"
#include "app/features/downloads/data/download_transfer.h"
#include "app/framework/time/scheduler.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <vector>

namespace ostrel {

namespace {

using namespace std::chrono_literals;

constexpr auto kSegmentConnectTimeout = 15s;
constexpr auto kSegmentReceiveTimeout = 120s;
constexpr auto kProbeLimit = 4s;

// Lengths and byte ranges have to count the bytes of the file itself, so the server is asked not
// to compress.
const QByteArray kIdentity = QByteArrayLiteral("identity");

std::optional<QByteArray> headerOf(const HttpHeaders& headers, QByteArrayView name) {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

// Accepts digits with blanks around them: " 42 " gives 42. An empty text, "42x" or an overflow
// fails the parse, and a sign is refused separately because toLongLong() would take "+42" and
// "-42".
std::optional<qint64> decimal(const QByteArray& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || text.trimmed().startsWith('+') || text.trimmed().startsWith('-')) return std::nullopt;
    return value;
}

QString clientKindName(TransportFailureKind kind) {
    switch (kind) {
    case TransportFailureKind::connectionTimeout: return QStringLiteral("connectionTimeout");
    case TransportFailureKind::sendTimeout: return QStringLiteral("sendTimeout");
    case TransportFailureKind::receiveTimeout: return QStringLiteral("receiveTimeout");
    case TransportFailureKind::badCertificate: return QStringLiteral("badCertificate");
    case TransportFailureKind::badResponse: return QStringLiteral("badResponse");
    case TransportFailureKind::cancelled: return QStringLiteral("cancel");
    case TransportFailureKind::connectionError: return QStringLiteral("connectionError");
    case TransportFailureKind::unknown: break;
    }
    return QStringLiteral("unknown");
}

QString clientFailureText(const TransportException& error) {
    return QStringLiteral("http client: ") + clientKindName(error.kind());
}

/// What the segments of one transfer share.
struct SegmentedRun {
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<HttpTransport> transport;
    QString url;
    QString path;
    QByteArray etag;
    qint64 total = 0;
    UpdateProgress progress;
    // Separate from the caller's token, so one failed segment can stop the others without marking
    // the caller's download as cancelled.
    CancelToken internal;
    std::vector<qint64> received;
    /// The error that stopped the transfer, when a segment's failure did.
    std::exception_ptr firstError;
    // Set when a segment ended through a cancel. downloadSegmented() looks at firstError as well,
    // to tell a failure that stopped the rest from a cancel by the caller.
    bool anyCancelled = false;

    // Sums the segments, so the reported value can go down when one starts over: 300 and 200 make
    // 500, then 300 once the second is reset.
    void report() const {
        if (!progress) return;
        qint64 sum = 0;
        for (qint64 part : received) sum += part;
        progress(sum, total);
    }
    void stopOthers(std::exception_ptr error) {
        if (!firstError) firstError = std::move(error);
        if (!internal.isCancelled()) internal.cancel();
    }
};

/// One segment's file handle and what its answer was found to be.
struct SegmentIo {
    QFile file;
    std::optional<QString> protocolError;
    QString localError;
    qint64 written = 0;
};

// Fetches one range once. The callbacks share `io` and note what went wrong instead of throwing;
// once the send is over the notes become exceptions, protocol errors first, then file errors, then
// a wrong byte count. runSegment() decides by the kind whether to try again.
QCoro::Task<void> attemptSegment(std::shared_ptr<SegmentedRun> run, int index, SegmentRange range) {
    auto io = std::make_shared<SegmentIo>();
    HttpRequest request;
    request.url = QUrl(run->url);
    request.headers = {{QByteArrayLiteral("Range"),
                        "bytes=" + QByteArray::number(range.start) + '-' + QByteArray::number(range.end)},
                       {QByteArrayLiteral("Accept-Encoding"), kIdentity}};
    request.timeouts = {kSegmentConnectTimeout, std::nullopt, kSegmentReceiveTimeout};
    request.acceptAnyStatus = true;
    request.cancel = run->internal;
    request.onResponseHead = [io, run, range](int status, const HttpHeaders& headers) {
        // A 200 would carry the file from byte 0, which must not be written at this segment's
        // offset. The ETag and the range start are checked next, before the file is opened, so a
        // wrong answer writes nothing.
        if (status != 206) {
            io->protocolError = QStringLiteral("segment answered %1, not 206").arg(status);
        } else if (!etagStillValid(run->etag, headerOf(headers, "ETag"))) {
            io->protocolError = QStringLiteral("etag changed mid-download (alias repointed)");
        } else if (const std::optional<qint64> start = parseContentRangeStart(headerOf(headers, "Content-Range"));
                   start != range.start) {
            io->protocolError = QStringLiteral("content-range starts at %1, asked for %2")
                                    .arg(start ? QString::number(*start) : QStringLiteral("none"))
                                    .arg(range.start);
        }
        if (io->protocolError) return;
        io->file.setFileName(run->path);
        // ReadWrite, because WriteOnly alone would truncate the file and wipe what the other
        // segments have written. Each segment has its own handle, and so its own position.
        if (!io->file.open(QIODevice::ReadWrite) || !io->file.seek(range.start)) io->localError = io->file.errorString();
    };
    request.onChunk = [io, run, index](const QByteArray& chunk) {
        if (io->protocolError || !io->localError.isEmpty() || !io->file.isOpen()) return false;
        if (io->file.write(chunk) != chunk.size()) {
            io->localError = io->file.errorString();
            return false;
        }
        io->written += chunk.size();
        run->received[size_t(index)] = io->written;
        run->report();
        return true;
    };
    auto sending = run->transport->send(std::move(request));
    co_await std::move(sending);
    if (io->file.isOpen()) io->file.close();
    if (io->protocolError) throw SegmentFailure(SegmentFailure::Kind::protocol, *io->protocolError);
    if (!io->localError.isEmpty()) throw AppException(QStringLiteral("segment write failed: ") + io->localError);
    // Both ends are inclusive: 100 to 199 is 199 - 100 + 1 = 100 bytes.
    const qint64 expected = range.end - range.start + 1;
    if (io->written != expected)
        throw SegmentFailure(SegmentFailure::Kind::transfer,
                             QStringLiteral("segment wrote %1 of %2").arg(io->written).arg(expected));
}

/// Never throws: a failure is left in the run (and stops the others when it should).
QCoro::Task<void> runSegment(std::shared_ptr<SegmentedRun> run, int index, SegmentRange range) {
    for (int attempt = 1;; ++attempt) {
        // An attempt begins at range.start again, so the bytes of the failed one no longer count.
        run->received[size_t(index)] = 0;
        run->report();
        // Checked on each round, since a cancel can arrive during the pause below, which is not
        // given the token.
        if (run->internal.isCancelled()) {
            run->anyCancelled = true;
            co_return;
        }
        std::exception_ptr failure;
        bool retriable = false;
        try {
            auto attempting = attemptSegment(run, index, range);
            co_await std::move(attempting);
            co_return;
        } catch (const TransportException& error) {
            // A cancel is not stored as an error: either the caller asked for it or another
            // segment has already left its own in firstError.
            if (error.kind() == TransportFailureKind::cancelled) {
                run->anyCancelled = true;
                co_return;
            }
            failure = std::make_exception_ptr(SegmentFailure(SegmentFailure::Kind::client, clientFailureText(error)));
            retriable = true;
        } catch (const SegmentFailure& error) {
            failure = std::current_exception();
            // After a protocol failure the server does not serve this range of this file, and
            // asking again would not mend that. A client or transfer failure may pass, so it gets
            // another attempt.
            retriable = error.kind != SegmentFailure::Kind::protocol;
        } catch (...) {
            // A local failure (the file) is not the server's: no retry, and with the file in doubt
            // the others stop too.
            failure = std::current_exception();
        }
        if (!retriable || attempt >= kUpdateSegmentAttempts) {
            run->stopOthers(failure);
            co_return;
        }
        // Waits longer after each failure: 500 ms after the first, 1000 ms after the second.
        auto pause = run->scheduler->sleep(std::chrono::milliseconds(500 * attempt));
        co_await std::move(pause);
    }
}

// Times a HEAD request to one source. A transport failure or the time limit gives a probe with ok
// false; a cancel by the caller throws UpdateDownloadCancelled instead.
QCoro::Task<DownloadSourceProbe> probeOne(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<HttpTransport> transport,
                                          QString url, CancelToken callerCancel) {
    const qint64 started = scheduler->nowMs();
    CancelToken probeCancel;
    auto timedOut = std::make_shared<bool>(false);
    ScopedTimer limit;
    limit = scheduler->singleShot(kProbeLimit, [probeCancel, timedOut]() mutable {
        *timedOut = true;
        probeCancel.cancel();
    });
    CancelToken::Subscription forward = callerCancel.onCancel([probeCancel]() mutable { probeCancel.cancel(); });
    HttpRequest request;
    request.method = QByteArrayLiteral("HEAD");
    request.url = QUrl(url);
    request.headers = {{QByteArrayLiteral("Accept-Encoding"), kIdentity}};
    request.timeouts = {kProbeLimit, std::nullopt, kProbeLimit};
    request.acceptAnyStatus = true;
    request.cancel = probeCancel;
    DownloadSourceProbe probe{url};
    try {
        auto sending = transport->send(std::move(request));
        const HttpResponse response = co_await std::move(sending);
        probe.ok = response.status >= 200 && response.status <= 299;
        const QByteArray length = response.header("Content-Length");
        if (!length.isEmpty()) probe.contentLength = decimal(length);
    } catch (const TransportException& error) {
        // The timer and the caller cancel the same token and so cause the same exception;
        // timedOut, set before the timer cancels, tells them apart.
        if (error.kind() == TransportFailureKind::cancelled && !*timedOut) throw UpdateDownloadCancelled();
        probe.ok = false;
    }
    probe.latency = std::chrono::milliseconds(scheduler->nowMs() - started);
    co_return probe;
}

}  // namespace

// Cuts 0 to total - 1 into inclusive ranges without gaps or overlap. Three segments for 10 bytes
// have size 10 / 3 = 3: 0-2, 3-5 and 6-9, the last taking the remainder. A total below two units
// gives a single range, and zero or less an empty plan.
QList<SegmentRange> planSegments(qint64 total) {
    if (total <= 0) return {};
    const qint64 n = std::clamp<qint64>(total / kUpdateSegmentUnit, 1, kUpdateMaxSegments);
    if (n == 1) return {{0, total - 1}};
    const qint64 size = total / n;
    QList<SegmentRange> plan;
    for (qint64 i = 0; i < n; ++i) plan.append({i * size, i == n - 1 ? total - 1 : i * size + size - 1});
    return plan;
}

std::optional<qint64> parseContentRangeStart(const std::optional<QByteArray>& header) {
    if (!header) return std::nullopt;
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s+(\\d+)-\\d+/"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(*header));
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 start = match.captured(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(start) : std::nullopt;
}

bool etagStillValid(const QByteArray& expected, const std::optional<QByteArray>& actual) {
    // Compared byte for byte, and a missing ETag counts as changed.
    return actual && *actual == expected;
}

std::optional<QString> mirrorUrlFor(const QString& url, const QString& mirrorBase) {
    if (mirrorBase.isEmpty()) return std::nullopt;
    const QUrl source(url);
    const QUrl base(mirrorBase);
    const auto usable = [](const QUrl& u) { return u.isValid() && !u.scheme().isEmpty() && !u.host().isEmpty(); };
    if (!usable(source) || !usable(base)) return std::nullopt;
    if (source.host() == base.host() && source.port(-1) == base.port(-1)) return std::nullopt;
    // Taken in encoded form so that escapes such as %20 survive the joining. The base's own path
    // stays in front: a base path "/m" and the path "/a/b.bin" with the query "v=1" give
    // "/m/a/b.bin?v=1".
    const QString path = source.path(QUrl::FullyEncoded);
    if (path.size() < 2) return std::nullopt;
    QString mirrored = mirrorBase + path;
    if (source.hasQuery()) mirrored += QLatin1Char('?') + source.query(QUrl::FullyEncoded);
    return mirrored;
}

QStringList downloadSourceCandidates(const QString& url, const QString& mirrorBase) {
    QStringList candidates{url};
    if (const std::optional<QString> mirror = mirrorUrlFor(url, mirrorBase)) candidates.append(*mirror);
    return candidates;
}

// Reachable sources come first by latency, and equal ones keep their given order. One at 80 ms,
// one at 30 ms and a failed one come out as 30, 80, failed. The failed ones stay as a last resort,
// since a refused HEAD does not prove that a GET fails.
QList<DownloadSourceProbe> orderDownloadSources(QList<DownloadSourceProbe> probes) {
    QList<DownloadSourceProbe> reachable;
    QList<DownloadSourceProbe> unreachable;
    for (DownloadSourceProbe& probe : probes) (probe.ok ? reachable : unreachable).append(std::move(probe));
    std::stable_sort(reachable.begin(), reachable.end(),
                     [](const DownloadSourceProbe& a, const DownloadSourceProbe& b) { return a.latency < b.latency; });
    return reachable + unreachable;
}

QCoro::Task<QList<DownloadSourceProbe>> probeDownloadSources(std::shared_ptr<Scheduler> scheduler,
                                                             QStringList candidates, CancelToken cancel) {
    auto transport = std::make_shared<HttpTransport>(scheduler);
    std::vector<QCoro::Task<DownloadSourceProbe>> running;
    // A QCoro task runs on creation up to its first suspension, so the probes are under way
    // together and the loop below merely collects them.
    for (const QString& candidate : candidates) running.push_back(probeOne(scheduler, transport, candidate, cancel));
    QList<DownloadSourceProbe> probes;
    std::exception_ptr failure;
    for (auto& task : running) {
        try {
            DownloadSourceProbe probe = co_await std::move(task);
            probes.append(std::move(probe));
        } catch (...) {
            // Held back until the other tasks have been awaited, so none is still running when
            // this function throws.
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    co_return probes;
}

QCoro::Task<QList<DownloadSourceProbe>> selectDownloadSources(std::shared_ptr<Scheduler> scheduler, QString url,
                                                              CancelToken cancel, QString mirrorBase) {
    const QStringList candidates = downloadSourceCandidates(url, mirrorBase);
    if (candidates.size() < 2) co_return QList<DownloadSourceProbe>{{candidates.value(0), true, std::nullopt, 0ms}};
    auto probing = probeDownloadSources(scheduler, candidates, cancel);
    QList<DownloadSourceProbe> probes = co_await std::move(probing);
    co_return orderDownloadSources(std::move(probes));
}

// Returns true when the file is complete and false, with the target untouched, when the server or
// the size does not suit segments, so that the caller streams instead. It throws on a failure or a
// cancel.
QCoro::Task<bool> downloadSegmented(std::shared_ptr<Scheduler> scheduler, QString url, QString targetPath,
                                    std::optional<CancelToken> cancel, UpdateProgress progress) {
    auto transport = std::make_shared<HttpTransport>(scheduler);
    HttpRequest head;
    head.method = QByteArrayLiteral("HEAD");
    head.url = QUrl(url);
    head.headers = {{QByteArrayLiteral("Accept-Encoding"), kIdentity}};
    head.timeouts = {kSegmentConnectTimeout, std::nullopt, kSegmentReceiveTimeout};
    head.cancel = cancel;
    HttpResponse answer;
    try {
        auto heading = transport->send(std::move(head));
        answer = co_await std::move(heading);
    } catch (const TransportException& error) {
        if (error.kind() == TransportFailureKind::cancelled && cancel && cancel->isCancelled())
            throw UpdateDownloadCancelled();
        throw;
    }
    const qint64 total = decimal(answer.header("Content-Length")).value_or(0);
    const QByteArray etag = answer.header("ETag");
    // Segments need the length for the plan, the server's word that it serves ranges, and an ETag
    // to notice that the file changed between the answers.
    if (total <= 0 || answer.header("Accept-Ranges") != "bytes" || etag.isEmpty()) co_return false;
    const QList<SegmentRange> plan = planSegments(total);
    if (plan.size() < 2) co_return false;

    {
        // The block closes this handle before the segments open theirs. Truncating drops old
        // content, and the full size lets each segment seek to its offset at once.
        QFile file(targetPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(total))
            throw AppException(QStringLiteral("cannot prepare %1: %2").arg(targetPath, file.errorString()));
    }

    auto run = std::make_shared<SegmentedRun>();
    run->scheduler = scheduler;
    run->transport = transport;
    run->url = url;
    run->path = targetPath;
    run->etag = etag;
    run->total = total;
    run->progress = std::move(progress);
    run->received.assign(size_t(plan.size()), 0);
    CancelToken::Subscription forward;
    if (cancel) forward = cancel->onCancel([run] {
        if (!run->internal.isCancelled()) run->internal.cancel();
    });

    std::vector<QCoro::Task<void>> segments;
    for (int i = 0; i < plan.size(); ++i) segments.push_back(runSegment(run, i, plan[i]));
    // Each segment settles by itself (a failure cancels the rest), so waiting for them in order
    // ends as soon as the last of them has let go of the file.
    for (auto& segment : segments) co_await std::move(segment);

    const bool callerCancelled = cancel && cancel->isCancelled();
    if (!run->firstError && !run->anyCancelled && !callerCancelled) co_return true;
    // resize() gave the file its full length at the start, so an incomplete one would pass a size
    // check; it must not be left behind.
    QFile::remove(targetPath);
    // A cancel by the caller wins over an error that happened as well.
    if (callerCancelled || !run->firstError) throw UpdateDownloadCancelled();
    std::rethrow_exception(run->firstError);
}

QCoro::Task<UpdateDownloadResult> downloadUpdateFile(std::shared_ptr<Scheduler> scheduler, CancelToken cancel,
                                                     QString url, QString mirrorBase, UpdateProgress progress,
                                                     QString targetPath) {
    using Outcome = UpdateDownloadResult::Outcome;
    QList<DownloadSourceProbe> sources;
    try {
        auto selecting = selectDownloadSources(scheduler, url, cancel, mirrorBase);
        sources = co_await std::move(selecting);
    } catch (const UpdateDownloadCancelled&) {
        co_return UpdateDownloadResult{Outcome::cancelled, {}};
    }
    QList<QPair<QString, QString>> records;
    Outcome last = Outcome::network;
    // The file's length as learnt from an earlier source; a later source that announces another
    // length is taken for a different file and not downloaded.
    std::optional<qint64> pinned;
    for (int index = 0; index < sources.size(); ++index) {
        const DownloadSourceProbe& source = sources[index];
        const QString key = QStringLiteral("source_%1").arg(index);
        if (pinned && source.contentLength && *source.contentLength != *pinned) {
            records.append({key + QStringLiteral("_skipped"),
                            QStringLiteral("length %1 != pinned %2").arg(*source.contentLength).arg(*pinned)});
            break;
        }
        auto total = std::make_shared<qint64>(0);
        const UpdateProgress passOn = [total, progress](qint64 received, qint64 reported) {
            if (reported > 0) *total = reported;
            if (progress) progress(received, reported);
        };
        try {
            auto segmenting = downloadSegmented(scheduler, source.url, targetPath, cancel, passOn);
            const bool segmented = co_await std::move(segmenting);
            if (!segmented) {
                auto control = std::make_shared<TransferControl>();
                CancelToken::Subscription stop = cancel.onCancel([control] { control->stop(); });
                auto streaming = downloadUrlToPath(*scheduler, source.url, targetPath, passOn, control);
                co_await std::move(streaming);
            }
            const QFileInfo file(targetPath);
            const qint64 length = file.exists() ? file.size() : -1;
            // With a known total the size must match; with none, an existing file is accepted as
            // it is.
            if (length >= 0 && (*total <= 0 || length == *total)) co_return UpdateDownloadResult{Outcome::complete, {}};
            QFile::remove(targetPath);
            records.append({key, QStringLiteral("truncated: expected %1, got %2").arg(*total).arg(length)});
            last = Outcome::truncated;
        } catch (const UpdateDownloadCancelled&) {
            co_return UpdateDownloadResult{Outcome::cancelled, {}};
        } catch (const TransferStopped&) {
            co_return UpdateDownloadResult{Outcome::cancelled, {}};
        } catch (const TransportException& error) {
            // An error that arrives once the caller has cancelled counts as the cancel, so no
            // further source is tried.
            if (cancel.isCancelled()) co_return UpdateDownloadResult{Outcome::cancelled, {}};
            records.append({key, clientFailureText(error)});
            last = Outcome::network;
        } catch (const std::exception& error) {
            if (cancel.isCancelled()) co_return UpdateDownloadResult{Outcome::cancelled, {}};
            records.append({key, QString::fromUtf8(error.what())});
            last = Outcome::network;
        }
        // Set after a failed attempt, from the probe if it had a length, else from the total seen
        // in the progress reports.
        if (!pinned) {
            if (source.contentLength) pinned = source.contentLength;
            else if (*total > 0) pinned = *total;
        }
    }
    QStringList urls;
    for (const DownloadSourceProbe& source : sources) urls.append(source.url);
    // Put first, so the records open with the sources in the order set by the probes; the number
    // in a key such as "source_1" is an index into this list, counted from 0.
    records.prepend({QStringLiteral("sources"), urls.join(QLatin1Char(' '))});
    co_return UpdateDownloadResult{last, records};
}

}  // namespace ostrel
