#pragma once

// The downloads list the file cards and the files page read. The downloads feature that fills it
// (and saves files into the downloads folder) comes later; until then the list stays empty and a
// download is refused with a clear error.
#include "app/features/downloads/data/download_item.h"
#include "app/framework/state/notifier_provider.h"

#include <QList>
#include <qcoro/qcorotask.h>

namespace ostrel {

class DownloadsNotifier : public Notifier<QList<DownloadItem>> {
public:
    explicit DownloadsNotifier(Ref ref, QList<DownloadItem> initial = {}) : Notifier(std::move(ref), std::move(initial)) {}

    /// Downloads `url` into the downloads folder as `name`; completes once it is written, throws
    /// on failure.
    virtual QCoro::Task<void> download(QString url, QString name);
};

extern const NotifierProvider<DownloadsNotifier> downloadsProvider;

}  // namespace ostrel
