#pragma once

#include <QString>
#include <algorithm>
#include <optional>

namespace ostrel {

enum class DownloadStatus { pending, downloading, completed, failed };

/// One entry of the downloads folder.
struct DownloadItem {
    QString fileName;
    QString localPath;
    DownloadStatus status = DownloadStatus::pending;
    /// The remote address it is fetched from.
    QString url;
    qint64 received = 0;
    /// 0 or less while the size is not known.
    qint64 total = 0;

    /// received ÷ total clamped to 0…1; none while the total is not known.
    std::optional<double> progress() const {
        if (total <= 0) return std::nullopt;
        return std::clamp(double(received) / double(total), 0.0, 1.0);
    }
    friend bool operator==(const DownloadItem&, const DownloadItem&) = default;
};

}  // namespace ostrel
