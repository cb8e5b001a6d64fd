#pragma once

// The users the signed-in user has asked and who have not answered yet, so the pages show "Sent"
// instead of offering to ask again. Reloaded whenever someone joins or leaves the friend list.
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <QSet>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class FriendsRepository;

class SentFriendRequestsNotifier final : public Notifier<QSet<QString>> {
public:
    /// Starts empty. `repository` is null while nobody is signed in; nothing is loaded then.
    SentFriendRequestsNotifier(Ref ref, std::shared_ptr<FriendsRepository> repository);

    /// Replaces the set with the recipients of the waiting outgoing requests. Never throws; a
    /// failure keeps the old set.
    QCoro::Task<void> load();
    /// Adds one recipient after a successful send; an empty or known id changes nothing.
    void mark(const QString& userId);

private:
    static QCoro::Task<void> refresh(SentFriendRequestsNotifier* self, AliveToken alive,
                                     std::shared_ptr<FriendsRepository> repository);

    std::shared_ptr<FriendsRepository> m_repository;
};

/// Rebuilt for every signed-in user; reloads when the set of friend ids changes.
extern const NotifierProvider<SentFriendRequestsNotifier> sentFriendRequestsProvider;

}  // namespace ostrel
