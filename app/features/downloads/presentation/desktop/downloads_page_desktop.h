#pragma once

// The desktop shell's Files tab: the downloads folder and the transfers, filtered by category.
// Transfers in flight and paused ones can be paused, resumed and cancelled; failed ones retried
// or removed; files opened (never run), shown in their folder, or deleted.
#include "app/core/widgets/context_menu.h"
#include "app/features/downloads/data/download_item.h"
#include "app/features/downloads/logic/download_kinds.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QList>
#include <qcoro/qcorotask.h>

namespace ostrel {

class VirtualList;
class DownloadFeedModel;
class DownloadsNotifier;

class DownloadsPageDesktop : public ConsumerWidget {
    Q_OBJECT
public:
    explicit DownloadsPageDesktop(ProviderContainer& container, QWidget* parent = nullptr);
    ~DownloadsPageDesktop() override;

    /// The entries shown now (after the filter).
    const QList<DownloadItem>& shown() const { return m_shown; }
    VirtualList* feed() const { return m_feed; }
    DownloadsNotifier& downloads();
    void openEntry(const DownloadItem& item);
    void deleteEntry(const DownloadItem& item);
    void revealEntry(const DownloadItem& item);
    void forwardEntry(const DownloadItem& item);
    void toggleSticker(const DownloadItem& item);
    /// A card's context menu, through the shared menu service.
    void showCardMenu(QWidget* card, QPointF globalPosition, QList<ContextMenuItem> items);
    /// Picks a new folder, asks whether the files move along, and switches to it.
    QCoro::Task<void> changeFolder();

protected:
    void render() override;

private:
    void buildChrome();
    QWidget* m_filterBar = nullptr;
    QWidget* m_empty = nullptr;
    QString m_emptyMessage;
    VirtualList* m_feed = nullptr;
    std::unique_ptr<DownloadFeedModel> m_model;
    QList<DownloadItem> m_shown;
    bool m_built = false;
};

/// Wraps the page and clears the unseen flag while it is shown.
class DownloadsSeenGate : public ConsumerWidget {
    Q_OBJECT
public:
    DownloadsSeenGate(ProviderContainer& container, QWidget* child, QWidget* parent = nullptr);

protected:
    void render() override;
};

}  // namespace ostrel
