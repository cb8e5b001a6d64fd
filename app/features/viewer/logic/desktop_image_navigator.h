#pragma once

// The images the desktop viewer window pages through, and where in them it stands.
#include "app/core/models/viewer_content.h"

#include <QString>
#include <optional>

namespace ostrel {

enum class ViewerRemovalOutcome { untouched, removedOther, removedCurrent };

struct ViewerCollectionEdit {
    ViewerRemovalOutcome outcome = ViewerRemovalOutcome::untouched;
    std::optional<ViewerCollection> collection;
    qsizetype index = 0;
    friend bool operator==(const ViewerCollectionEdit&, const ViewerCollectionEdit&) = default;
};

/// Drops the images of message `messageId` (ids "chat-image-<id>-<n>") from `collection`.
ViewerCollectionEdit removeMessageFromCollection(const ViewerCollection& collection, qsizetype currentIndex,
                                                 const QString& messageId);

class DesktopImageNavigator {
public:
    void reset(std::optional<ViewerCollection> collection);
    /// False (and nothing changes) without a collection or past either end.
    bool advance(qsizetype delta);
    /// " · 2/3"; "" for no collection or a single item.
    QString positionSuffix() const;
    ViewerRemovalOutcome removeMessage(const QString& messageId);

    const std::optional<ViewerCollection>& collection() const { return m_collection; }
    qsizetype index() const { return m_index; }
    /// The item at index + offset, or none out of range.
    std::optional<ViewerContent> itemAt(qsizetype offset = 0) const;
    bool hasPrevious() const { return m_collection && m_index > 0; }
    bool hasNext() const { return m_collection && m_index < m_collection->items.size() - 1; }

private:
    std::optional<ViewerCollection> m_collection;
    qsizetype m_index = 0;
};

/// The one navigator of the process (there is one viewer window).
DesktopImageNavigator& desktopImageNavigator();

}  // namespace ostrel
