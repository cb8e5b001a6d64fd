/*
 * Downloads a URL to a file and continues a partial one when the server agrees. The size on disk
 * decides the Range header, the response head decides between appending and starting over, and
 * each chunk is then checked and written. The callbacks share one Sink with the coroutine and
 * record failures in it, which are thrown once the transport returns.
 */
#include "app/core/network/ranged_download.h"

#include <QFile>
#include <QRegularExpression>

namespace ostrel {

namespace {

/// The first byte position of a "Content-Range: bytes <first>-<last>/<total>" header.
std::optional<qint64> rangeStart(const QByteArray& header) {
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s+(\\d+)-\\d+/(\\d+|\\*)\\s*$"));
    const auto match = pattern.match(QString::fromLatin1(header));
    if (!match.hasMatch()) return std::nullopt;
    // A number too large for qint64 reads as 0, which cannot equal the positive size it is
    // compared with, so no resume follows.
    return match.captured(1).toLongLong();
}

struct Sink {
    QFile file;
    qint64 offset = 0;
    qint64 written = 0;
    qint64 expectedTotal = -1;
    bool resumed = false;
    bool tooLarge = false;
    QString error;
};

}  // namespace

QCoro::Task<DownloadResult> downloadToFile(HttpTransport& transport, QUrl url, QString filePath,
                                           DownloadOptions options) {
    auto sink = std::make_shared<Sink>();
    sink->file.setFileName(filePath);
    // With 1000 bytes on disk the request asks for "bytes=1000-"; a missing or empty file sends no
    // Range header.
    const qint64 existing = sink->file.exists() ? sink->file.size() : 0;

    HttpRequest request;
    request.url = std::move(url);
    request.headers = options.headers;
    if (existing > 0) request.headers.append({"Range", "bytes=" + QByteArray::number(existing) + "-"});
    request.timeouts = options.timeouts;
    request.cancel = options.cancel;
    const std::optional<qint64> maxBytes = options.maxBytes;
    const ProgressCallback progress = options.progress;

    request.onResponseHead = [sink, existing](int status, const HttpHeaders& headers) {
        QByteArray contentRange;
        qint64 length = -1;
        for (const auto& [name, value] : headers) {
            if (name.compare("content-range", Qt::CaseInsensitive) == 0) contentRange = value;
            if (name.compare("content-length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
        }
        // Returning before the open leaves a partial file untouched on an error status, which send
        // then throws.
        if (status < 200 || status > 299) return;
        sink->resumed = status == 206 && existing > 0 && rangeStart(contentRange) == existing;
        sink->offset = sink->resumed ? existing : 0;
        // The length covers only this answer: resuming at 1000 with 4000 bytes to come gives 5000.
        // Without the header the total stays -1.
        if (length >= 0) sink->expectedTotal = sink->offset + length;
        const QIODevice::OpenMode mode =
            sink->resumed ? (QIODevice::WriteOnly | QIODevice::Append) : (QIODevice::WriteOnly | QIODevice::Truncate);
        // Must be read before open, which creates the file; a file that already existed keeps its
        // permissions.
        const bool created = !sink->file.exists();
        if (!sink->file.open(mode)) {
            sink->error = sink->file.errorString();
            return;
        }
        if (created) sink->file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    };
    request.onChunk = [sink, maxBytes, progress](const QByteArray& chunk) {
        if (!sink->file.isOpen()) return false;
        // Checked before writing and counting the resumed bytes: with a limit of 1000 and 900 on
        // disk, a chunk of 100 fits and one of 101 stops the read.
        if (maxBytes && sink->offset + sink->written + chunk.size() > *maxBytes) {
            sink->tooLarge = true;
            return false;
        }
        if (sink->file.write(chunk) != chunk.size()) {
            sink->error = sink->file.errorString();
            return false;
        }
        sink->written += chunk.size();
        if (progress) progress(sink->offset + sink->written, sink->expectedTotal);
        return true;
    };

    const HttpResponse response = co_await transport.send(std::move(request));
    sink->file.close();
    // A callback that returned false makes send finish normally, so the recorded failures have to
    // be checked here. What was written stays on disk.
    if (sink->tooLarge) throw DownloadTooLargeException(QStringLiteral("the download is larger than allowed"));
    if (!sink->error.isEmpty()) throw AppException(QStringLiteral("cannot write the download: ") + sink->error);
    co_return DownloadResult{response.status, sink->offset + sink->written, sink->resumed};
}

}  // namespace ostrel
