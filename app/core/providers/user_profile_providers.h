#pragma once

// How pages show another user: the full profile (fetched at most once a minute), whether the
// service says the user is gone, and the name, avatar and kind to display, with the user's own
// remark for a friend in place of the name.
#include "app/core/models/friendship.h"
#include "app/core/models/user.h"
#include "app/core/providers/user_cache.h"
#include "app/framework/state/future_provider.h"
#include "app/framework/state/state_provider.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

/// The full profile of one user: fresh from the cache, else fetched through the cache's gate.
/// Errors (service errors included) are the provider's error.
extern const FutureProviderFamily<UserProfile, QString> userProfileProvider;

/// True when fetching the user's profile failed with a service error (the account is gone or
/// hidden); false for an empty id and for any other state.
extern const ProviderFamily<bool, QString> userGoneProvider;

/// The friend list as the friends-list state has it; absent until it first loads. The
/// friends-list owner keeps it in step.
extern const StateProvider<std::optional<QList<Friendship>>> friendListValueProvider;

/// Friend id -> the user's remark for that friend, for friends with a remark.
extern const Provider<QHash<QString, QString>> friendRemarkProvider;

struct UserDisplay {
    QString name;
    QString avatarUrl;
    bool isAgent = false;
    friend bool operator==(const UserDisplay&, const UserDisplay&) = default;
};

/// Friend id -> remark for the friends that have one.
QHash<QString, QString> friendRemarks(const QList<Friendship>& friends);

/// Name, avatar and kind of a user: from the profile once it is there, else from the cached peer.
/// `watcher` is a build's Ref or a page's ProviderWatcher.
template <typename Watcher>
UserDisplay watchProfileDisplay(Watcher& watcher, const QString& userId) {
    if (userId.isEmpty()) return {};
    const AsyncValue<UserProfile> profile = watcher.watch(userProfileProvider(userId));
    if (profile.hasValue()) {
        const UserProfile& p = profile.value();
        return {p.nickname, p.avatarUrl, p.type == QLatin1String("agent")};
    }
    const std::optional<SessionPeer> peer = (*watcher.watch(userCacheProvider))->peek(userId);
    if (!peer) return {};
    return {peer->nickname, peer->avatarUrl, peer->type == QLatin1String("agent")};
}

/// watchProfileDisplay with the friend remark, when there is one, as the name.
template <typename Watcher>
UserDisplay watchFriendDisplay(Watcher& watcher, const QString& userId) {
    UserDisplay display = watchProfileDisplay(watcher, userId);
    if (userId.isEmpty()) return display;
    const QString remark = watcher.watch(friendRemarkProvider)->value(userId);
    if (!remark.isEmpty()) display.name = remark;
    return display;
}

}  // namespace ostrel
