#pragma once

// Downloads into a file, resuming a partial one with a Range request when the server allows it.
#include "app/core/network/cancel_token.h"
#include "app/core/network/http_transport.h"

#include <QString>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The download would pass its size limit; the partial file is kept for inspection by the caller.
class DownloadTooLargeException : public AppException {
public:
    using AppException::AppException;
};

struct DownloadOptions {
    HttpHeaders headers;
    /// Stop with DownloadTooLargeException once the file would grow beyond this many bytes.
    std::optional<qint64> maxBytes;
    ProgressCallback progress;
    std::optional<CancelToken> cancel;
    HttpTimeouts timeouts{std::chrono::milliseconds(10000), std::nullopt, std::chrono::milliseconds(30000)};
};

struct DownloadResult {
    int status = 0;
    /// The file's size when done.
    qint64 fileSize = 0;
    /// Whether the bytes were appended to what the file held (a 206 answer to the Range request).
    bool resumed = false;
};

/// Fetches `url` into `filePath` (created 0600 when missing). When the file already holds bytes,
/// asks for the rest with "Range: bytes=<size>-": a 206 answer starting there is appended, any
/// other successful answer replaces the file. Transport failures and the size limit throw; the
/// file then keeps what was written, so a later call can resume.
QCoro::Task<DownloadResult> downloadToFile(HttpTransport& transport, QUrl url, QString filePath,
                                           DownloadOptions options = {});

}  // namespace ostrel
