/*
 * Keeps a list of viewer items with a position in it, steps that position, and rebuilds both when
 * a message's images are dropped. Removal is worked out by a free function on plain values, and
 * the navigator takes over its result only when something was really removed. A step or lookup
 * outside the list is turned down and leaves the position as it was. The state sits in one
 * process-wide instance, so reset has to run before paging means anything.
 */
#include "app/features/viewer/logic/desktop_image_navigator.h"

#include <QRegularExpression>
#include <algorithm>

namespace ostrel {

ViewerCollectionEdit removeMessageFromCollection(const ViewerCollection& collection, qsizetype currentIndex,
                                                 const QString& messageId) {
    if (messageId.isEmpty() || collection.items.isEmpty())
        return {ViewerRemovalOutcome::untouched, collection, currentIndex};
    // The id is escaped so that a character such as "." in it matches only itself. The anchors and
    // the digits-only tail keep similar ids apart: for id "a", "chat-image-a-0" matches but
    // "chat-image-a-1-0" does not.
    const QRegularExpression pattern(QStringLiteral("^chat-image-") + QRegularExpression::escape(messageId) +
                                     QStringLiteral("-\\d+$"));
    const qsizetype current = std::clamp<qsizetype>(currentIndex, 0, collection.items.size() - 1);
    QList<ViewerContent> kept;
    qsizetype currentAt = -1;
    for (qsizetype i = 0; i < collection.items.size(); ++i) {
        const ViewerContent& item = collection.items[i];
        if (item.heroTag && pattern.match(*item.heroTag).hasMatch()) continue;
        // Read before the append, so it is the index the current item is about to get: with A B C
        // D, current 2 and A dropped, C lands at 1. It stays -1 when the current item itself is
        // dropped.
        if (i == current) currentAt = kept.size();
        kept.append(item);
    }
    if (kept.size() == collection.items.size()) return {ViewerRemovalOutcome::untouched, collection, currentIndex};
    // No collection is returned here, so the navigator ends up without one instead of holding an
    // empty list.
    if (kept.isEmpty()) return {ViewerRemovalOutcome::removedCurrent, std::nullopt, 0};
    if (currentAt >= 0) return {ViewerRemovalOutcome::removedOther, ViewerCollection{kept, currentAt}, currentAt};
    return {ViewerRemovalOutcome::removedCurrent, ViewerCollection{kept, 0}, 0};
}

void DesktopImageNavigator::reset(std::optional<ViewerCollection> collection) {
    m_collection = std::move(collection);
    // The inner max keeps the upper bound at 0 for an empty list, because std::clamp needs low <=
    // high.
    m_index = m_collection ? std::clamp<qsizetype>(m_collection->initialIndex, 0,
                                                   std::max<qsizetype>(0, m_collection->items.size() - 1))
                           : 0;
}

bool DesktopImageNavigator::advance(qsizetype delta) {
    if (!m_collection) return false;
    const qsizetype next = m_index + delta;
    if (next < 0 || next >= m_collection->items.size()) return false;
    m_index = next;
    return true;
}

QString DesktopImageNavigator::positionSuffix() const {
    if (!m_collection || m_collection->items.size() <= 1) return {};
    return QStringLiteral(" \u00b7 %1/%2").arg(m_index + 1).arg(m_collection->items.size());
}

ViewerRemovalOutcome DesktopImageNavigator::removeMessage(const QString& messageId) {
    if (!m_collection) return ViewerRemovalOutcome::untouched;
    ViewerCollectionEdit edit = removeMessageFromCollection(*m_collection, m_index, messageId);
    if (edit.outcome == ViewerRemovalOutcome::untouched) return edit.outcome;
    m_collection = std::move(edit.collection);
    m_index = edit.index;
    return edit.outcome;
}

std::optional<ViewerContent> DesktopImageNavigator::itemAt(qsizetype offset) const {
    if (!m_collection) return std::nullopt;
    const qsizetype at = m_index + offset;
    if (at < 0 || at >= m_collection->items.size()) return std::nullopt;
    return m_collection->items[at];
}

DesktopImageNavigator& desktopImageNavigator() {
    static DesktopImageNavigator navigator;
    return navigator;
}

}  // namespace ostrel
