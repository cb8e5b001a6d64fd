#pragma once

#include <QString>
#include <algorithm>
#include <optional>

namespace ostrel {

/// `paused` is a transfer stopped by the user, by a network failure the server can resume from, or
/// by the end of the process; its partial file waits in the folder.
enum class DownloadStatus { downloading, completed, failed, paused };

/// One entry of the downloads list: a file of the folder, or a transfer in flight, failed or paused.
struct DownloadItem {
    /// The absolute path for a file of the folder; "dl-" and a counter for a transfer.
    QString id;
    /// The name shown; for a transfer the name asked for.
    QString fileName;
    /// Empty for transfers.
    QString localPath;
    DownloadStatus status = DownloadStatus::completed;
    /// Where a transfer fetches from; empty for files of the folder.
    QString url;
    qint64 receivedBytes = 0;
    /// 0 while the size is not known.
    qint64 totalBytes = 0;
    std::optional<qint64> modifiedAtMs;
    std::optional<QString> errorMessage;

    /// receivedBytes ÷ totalBytes clamped to 0…1 for a transfer of known size that runs or waits;
    /// none otherwise.
    std::optional<double> progress() const {
        if ((status != DownloadStatus::downloading && status != DownloadStatus::paused) || totalBytes <= 0)
            return std::nullopt;
        return std::clamp(double(receivedBytes) / double(totalBytes), 0.0, 1.0);
    }
    friend bool operator==(const DownloadItem&, const DownloadItem&) = default;
};

}  // namespace ostrel
