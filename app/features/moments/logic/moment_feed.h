#pragma once

// The moments feed of the signed-in user: the cached first page at once, then the service's; older
// pages on demand; posting, deleting and comments applied to the list held; hearts shown at once
// and sent after a short pause, so quick toggles collapse into at most one request.
#include "app/features/moments/data/moment_item.h"
#include "app/framework/state/async_value.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class MomentFeedCache;
class MomentRepository;

using MomentFeedState = AsyncValue<QList<MomentItem>>;

class MomentFeedNotifier : public Notifier<MomentFeedState> {
public:
    static constexpr std::chrono::milliseconds kHeartDelay{200};

    /// Starts reading the cache; `repository` is null and `userId` empty while nobody is signed in.
    MomentFeedNotifier(Ref ref, std::shared_ptr<MomentRepository> repository, std::shared_ptr<MomentFeedCache> cache,
                       QString userId, std::shared_ptr<Scheduler> scheduler);
    ~MomentFeedNotifier() override;

    /// The first page; never throws: a failure keeps the list shown next to the error. The
    /// shell's refresh command and the realtime reloader call it.
    virtual QCoro::Task<void> load();
    /// The next older page; nothing while one is loading or after the last.
    QCoro::Task<void> loadMore();
    /// True once posted and the feed reloaded.
    QCoro::Task<bool> publish(QString text, QStringList imageUrls);
    QCoro::Task<MomentDeleteResult> deleteMoment(QString momentId);
    QCoro::Task<MomentCommentResult> addComment(QString momentId, QString text,
                                                std::optional<QString> replyToCommentId = std::nullopt);
    QCoro::Task<MomentDeleteResult> deleteComment(QString momentId, QString commentId);
    /// Toggles the user's heart at once; the service hears of it after kHeartDelay without another
    /// toggle.
    void react(const QString& momentId);

    bool hasMore() const { return m_hasMore; }
    bool isLoadingMore() const { return m_loadingMore; }
    /// The heart the service last confirmed for a moment.
    bool serverLiked(const QString& momentId) const { return m_serverLiked.value(momentId, false); }

private:
    struct Heart {
        TimerHandle timer;
        /// Bumped by every toggle: a failed request rolls back only when none came after it.
        quint64 taps = 0;
        bool sending = false;
        /// The timer fired while a request was out: flush again once it settles.
        bool flushWhenSettled = false;
    };

    static QCoro::Task<void> hydrate(MomentFeedNotifier* self, AliveToken alive, std::shared_ptr<MomentFeedCache> cache,
                                     QString userId);
    static QCoro::Task<void> fetchFirstPage(MomentFeedNotifier* self, AliveToken alive,
                                            std::shared_ptr<MomentRepository> repository);
    static QCoro::Task<void> fetchNextPage(MomentFeedNotifier* self, AliveToken alive,
                                           std::shared_ptr<MomentRepository> repository, qint64 cursor,
                                           QString cursorId, QList<MomentItem> before);
    static QCoro::Task<void> sendHeart(MomentFeedNotifier* self, AliveToken alive,
                                       std::shared_ptr<MomentRepository> repository, QString momentId, bool desired,
                                       quint64 taps);
    void onHeartTimer(const QString& momentId);
    void flushHeart(const QString& momentId);
    void replaceMoment(const QString& momentId, const std::function<MomentItem(const MomentItem&)>& change);
    std::shared_ptr<const QList<MomentItem>> currentList() const { return state().valueOrNull(); }

    std::shared_ptr<MomentRepository> m_repository;
    std::shared_ptr<MomentFeedCache> m_cache;
    QString m_userId;
    std::shared_ptr<Scheduler> m_scheduler;
    bool m_hasMore = true;
    bool m_loadingMore = false;
    QHash<QString, bool> m_serverLiked;
    QHash<QString, Heart> m_hearts;
};

/// The server's "msg" for an HTTP or envelope failure that carries a non-empty one, else `fallback`.
QString momentFailureText(std::exception_ptr error, const QString& fallback);

/// Rebuilt, with a fresh notifier, for every signed-in user.
extern const NotifierProvider<MomentFeedNotifier> momentFeedProvider;

}  // namespace ostrel
