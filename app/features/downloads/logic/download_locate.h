#pragma once

// The request that makes the downloads page flash one file's row, e.g. after a screenshot was
// saved there. Each request is new, so locating the same file twice flashes it twice.
#include "app/framework/state/notifier_provider.h"

#include <QString>

namespace ostrel {

struct DownloadLocateTarget {
    QString path;
    int seq = 0;

    /// Paths compare with "\\" read as "/"; nothing matches before the first request.
    bool matches(const QString& candidate) const;
    friend bool operator==(const DownloadLocateTarget&, const DownloadLocateTarget&) = default;
};

class DownloadLocateNotifier : public Notifier<DownloadLocateTarget> {
public:
    explicit DownloadLocateNotifier(Ref ref) : Notifier(std::move(ref)) {}
    /// An empty path is ignored.
    void locate(const QString& path);
};

extern const NotifierProvider<DownloadLocateNotifier> downloadLocateProvider;

}  // namespace ostrel
