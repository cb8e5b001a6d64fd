/*
 * Derives the count of running downloads from the downloads list and creates the notifier for
 * unseen ones.
 */
#include "app/features/downloads/logic/download_badge_providers.h"

#include "app/features/downloads/logic/downloads_notifier.h"

#include <algorithm>

namespace ostrel {

// Watching the list makes the count follow its changes; items in any status other than downloading
// are left out.
const Provider<int> downloadingCountProvider(QStringLiteral("downloadingCountProvider"), [](Ref& ref) {
    const QList<DownloadItem>& items = ref.watch(downloadsProvider).state();
    return int(std::count_if(items.begin(), items.end(),
                             [](const DownloadItem& item) { return item.status == DownloadStatus::downloading; }));
});

const NotifierProvider<DownloadsUnseenNotifier> downloadsUnseenProvider{
    QStringLiteral("downloadsUnseenProvider"), [](Ref& ref) { return std::make_unique<DownloadsUnseenNotifier>(ref); }};

}  // namespace ostrel
