#pragma once

#include <QString>

namespace ostrel {

enum class DownloadStatus { pending, downloading, completed, failed };

/// One entry of the downloads folder.
struct DownloadItem {
    QString fileName;
    QString localPath;
    DownloadStatus status = DownloadStatus::pending;
    friend bool operator==(const DownloadItem&, const DownloadItem&) = default;
};

}  // namespace ostrel
