/*
 * Decides which downloads count as collected stickers and provides them as a plain and a sorted
 * list. Both providers watch the marked names; the sorted one also watches the sort mode and
 * orders the plain one's result.
 */
#include "app/features/downloads/presentation/shared/collected_stickers.h"

#include "app/features/downloads/logic/download_kinds.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/framework/state/provider_container.h"

#include <algorithm>

namespace ostrel {

bool isCollectedSticker(const DownloadItem& item, const QStringList& names) {
    return item.status == DownloadStatus::completed && !item.localPath.isEmpty() && names.contains(item.fileName) &&
           downloadKindFromName(item.fileName) == DownloadKind::image;
}

// Both sorts are stable, so entries that compare equal, such as names differing only in case, keep
// their incoming order.
QList<DownloadItem> sortCollectedStickers(QList<DownloadItem> items, StickerSortMode mode, const QStringList& names) {
    if (mode == StickerSortMode::filename) {
        std::stable_sort(items.begin(), items.end(), [](const DownloadItem& a, const DownloadItem& b) {
            return a.fileName.toLower() < b.fileName.toLower();
        });
    } else {
        std::stable_sort(items.begin(), items.end(), [&names](const DownloadItem& a, const DownloadItem& b) {
            // Names later in the list come first: marks a, b, c give c, b, a. A name not in the
            // list has index -1 and goes last.
            return names.indexOf(a.fileName) > names.indexOf(b.fileName);
        });
    }
    return items;
}

const Provider<QList<DownloadItem>> collectedStickersProvider{
    QStringLiteral("collectedStickersProvider"), [](Ref& ref) {
        const QStringList names = ref.watch(collectedStickerMarksProvider).state();
        QList<DownloadItem> collected;
        // Returns before the downloads are watched, so without marks this provider does not depend
        // on them.
        if (names.isEmpty()) return collected;
        for (const DownloadItem& item : ref.watch(downloadsProvider).state())
            if (isCollectedSticker(item, names)) collected.append(item);
        return collected;
    }};

const Provider<QList<DownloadItem>> sortedCollectedStickersProvider{
    QStringLiteral("sortedCollectedStickersProvider"), [](Ref& ref) {
        const StickerSortMode mode = ref.watch(stickerSortModeProvider).state();
        const QStringList names = ref.watch(collectedStickerMarksProvider).state();
        return sortCollectedStickers(*ref.watch(collectedStickersProvider), mode, names);
    }};

}  // namespace ostrel
