#pragma once

// The authors whose moments the user hides: kept locally for the signed-in user and mirrored to
// the service, and the feed and agent lists that follow from it.
#include "app/features/moments/logic/moment_feed.h"
#include "app/framework/state/async_value.h"
#include "app/framework/state/future_provider.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

namespace ostrel {

class MomentAuthorPrefs;
class MomentIgnoreSyncRepository;

struct MomentAuthorPrefsState {
    /// Each once, in a defined order: the stored ones sorted, then each hidden later at the end.
    QStringList hiddenIds;

    bool isHidden(const QString& authorId) const { return hiddenIds.contains(authorId); }
    QSet<QString> hiddenSet() const { return QSet<QString>(hiddenIds.begin(), hiddenIds.end()); }
    friend bool operator==(const MomentAuthorPrefsState&, const MomentAuthorPrefsState&) = default;
};

class MomentAuthorPrefsNotifier final : public Notifier<MomentAuthorPrefsState> {
public:
    /// Starts reading the local set and merging the service's; nothing happens for an empty user.
    MomentAuthorPrefsNotifier(Ref ref, std::shared_ptr<MomentAuthorPrefs> store,
                              std::shared_ptr<MomentIgnoreSyncRepository> sync, QString userId);

    /// Shown at once; stored, then sent to the service without waiting (a failure only logs).
    QCoro::Task<void> setIgnored(QString authorId, bool ignored);

private:
    static QCoro::Task<void> hydrate(MomentAuthorPrefsNotifier* self, AliveToken alive,
                                     std::shared_ptr<MomentAuthorPrefs> store,
                                     std::shared_ptr<MomentIgnoreSyncRepository> sync, QString userId);
    static QCoro::Task<void> pushChange(std::shared_ptr<MomentIgnoreSyncRepository> sync, QString authorId, bool ignored);

    std::shared_ptr<MomentAuthorPrefs> m_store;
    std::shared_ptr<MomentIgnoreSyncRepository> m_sync;
    QString m_userId;
};

/// `list` without the moments of `hidden` or `blocked` authors, in order, and without the
/// comments and replies `blocked` people wrote under the others.
QList<MomentItem> visibleMoments(const QList<MomentItem>& list, const QSet<QString>& hidden,
                                 const QSet<QString>& blocked);
/// `moment` without the comments and replies of `blocked` people, its comment count lowered by
/// as many (never below 0).
MomentItem withoutBlockedComments(const MomentItem& moment, const QSet<QString>& blocked);

/// The local store ("moment_ignored_ids:" + user id).
extern const Provider<std::shared_ptr<MomentAuthorPrefs>> momentAuthorPrefsStoreProvider;
extern const NotifierProvider<MomentAuthorPrefsNotifier> momentAuthorPrefsProvider;
/// momentFeedProvider's state without hidden and blocked authors.
extern const Provider<MomentFeedState> visibleMomentFeedProvider;
/// The agents of one owner that the user hides: those the user cache knows first, in hidden
/// order, then those fetched; never the owner.
extern const FutureProviderFamily<QStringList, QString> ownerHiddenMomentAgentsProvider;

}  // namespace ostrel
