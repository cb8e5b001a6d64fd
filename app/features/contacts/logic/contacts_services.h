#pragma once

#include "app/core/models/friendship.h"
#include "app/core/models/picker_entry.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The friend list state.
class FriendsNotifier {
public:
    virtual ~FriendsNotifier() = default;
    /// The current list; absent while it is loading for the first time.
    virtual std::optional<QList<Friendship>> friends() const = 0;
    /// The list without blocked users.
    virtual std::optional<QList<Friendship>> visibleFriends() const = 0;
    /// Fetches and publishes the list; on failure the previous list stays, with the error.
    virtual QCoro::Task<void> load() = 0;
};

/// The friend list as other features read it (forwarding offers these friends). Null until
/// friendsOverrides() points it at friendsProvider's notifier; forwarding then offers no friends.
extern const Provider<std::shared_ptr<FriendsNotifier>> forwardFriendsProvider;

class FriendRequestsNotifier {
public:
    virtual ~FriendRequestsNotifier() = default;
    virtual QCoro::Task<void> load() = 0;
};

/// The friend and chat picker page.
class ContactPicker {
public:
    virtual ~ContactPicker() = default;
    /// The ids of the confirmed entries in entry order; absent when the user cancelled. The picker
    /// opens over `page` (inside its sheet when it has one).
    virtual QCoro::Task<std::optional<QStringList>> pick(PageContext page, const QList<PickerEntry>& entries,
                                                         const QString& title, const QString& sectionTitle,
                                                         const QString& searchHint, bool singlePick) = 0;
};

}  // namespace ostrel
