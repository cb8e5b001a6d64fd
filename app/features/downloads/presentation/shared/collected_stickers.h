#pragma once

// The collected stickers: files of the downloads folder whose names the user marked, and the same
// list in the picker's order.
#include "app/core/stickers/sticker_stores.h"
#include "app/features/downloads/data/download_item.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QStringList>

namespace ostrel {

/// A finished image of the folder whose name is among `names`. A transfer still running is not
/// one, even under a collected name.
bool isCollectedSticker(const DownloadItem& item, const QStringList& names);

/// `filename`: by lower-cased name; `added`: the most recently marked first (names in `names`'
/// order of marking), entries under names that are not there last.
QList<DownloadItem> sortCollectedStickers(QList<DownloadItem> items, StickerSortMode mode, const QStringList& names);

/// Empty, without watching the downloads at all, while nothing is collected.
extern const Provider<QList<DownloadItem>> collectedStickersProvider;
extern const Provider<QList<DownloadItem>> sortedCollectedStickersProvider;

}  // namespace ostrel
