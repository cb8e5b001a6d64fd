#pragma once

// The last first page of each user's feed, kept in the preferences ("moments_feed:" + user id)
// so the tab shows something at once. The JSON is written and read on a worker thread: a page of
// moments with their comments is large enough to hold up a frame.
#include "app/features/moments/data/moment_item.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Preferences;

class MomentFeedCache {
public:
    static inline const QString keyPrefix = QStringLiteral("moments_feed:");

    explicit MomentFeedCache(std::shared_ptr<Preferences> preferences);
    virtual ~MomentFeedCache() = default;

    /// Never throws; a failure is logged.
    virtual QCoro::Task<void> save(QString userId, QList<MomentItem> items);
    /// None for no user, no copy, or a copy that cannot be read whole (logged).
    virtual QCoro::Task<std::optional<QList<MomentItem>>> load(QString userId);

private:
    std::shared_ptr<Preferences> m_preferences;
};

/// The JSON text of a cached feed, and back; decoding throws on anything but a list of objects.
QString encodeMomentFeed(const QList<MomentItem>& items);
QList<MomentItem> decodeMomentFeed(const QString& text);

extern const Provider<std::shared_ptr<MomentFeedCache>> momentFeedCacheProvider;

}  // namespace ostrel
