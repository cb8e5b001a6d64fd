/*
 * Holds the moments feed as one list in the notifier's state and applies every change to a copy
 * that is then published. The cache and the first page race at the start, and the service's answer
 * wins. Posting, deleting and commenting wait for the service before the list changes, while a
 * heart changes the list first and is sent after a pause. m_serverLiked records what the service
 * is known to hold, and hearts are compared with it. The static coroutines take the notifier
 * together with an alive token, and may use the pointer only while that token holds.
 */
#include "app/features/moments/logic/moment_feed.h"

#include "app/core/network/api_envelope.h"
#include "app/core/network/api_exception.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/features/moments/data/moment_feed_cache.h"
#include "app/features/moments/data/moment_repository.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>
#include <QSet>

namespace ostrel {

namespace {

void printMomentsFailure(const QString& what, std::exception_ptr error) {
    qDebug().noquote() << QStringLiteral("[moments] %1: %2").arg(what, describeException(error));
}

/// The number a moment id pages by; none for an id that is not a plain decimal.
std::optional<qint64> momentNumber(const QString& id) {
    if (id.isEmpty()) return std::nullopt;
    // Checked digit by digit because toLongLong would also take a sign or surrounding spaces, such
    // as "-5".
    for (const QChar c : id) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    bool ok = false;
    // Digits alone are not enough: a value above 9223372036854775807 does not fit and gives none.
    const qint64 number = id.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

QHash<QString, bool> momentLikedPairs(const QList<MomentItem>& moments) {
    QHash<QString, bool> liked;
    for (const MomentItem& m : moments) liked.insert(m.id, m.likedByMe);
    return liked;
}

}  // namespace

QString momentFailureText(std::exception_ptr error, const QString& fallback) {
    try {
        // The error is sorted by throwing it again. Only an ApiException with a non-empty message
        // supplies the text; whatever else is caught ends at the fallback.
        rethrowWithServiceMessage(error);
    } catch (const ApiException& api) {
        if (!api.message().isEmpty()) return api.message();
    } catch (...) {
    }
    return fallback;
}

// Starts in the loading state. The first load is left to the provider: load() is virtual, and a
// call from this constructor would not reach an override.
MomentFeedNotifier::MomentFeedNotifier(Ref ref, std::shared_ptr<MomentRepository> repository,
                                       std::shared_ptr<MomentFeedCache> cache, QString userId,
                                       std::shared_ptr<Scheduler> scheduler)
    : Notifier(std::move(ref), MomentFeedState::loading()),
      m_repository(std::move(repository)),
      m_cache(std::move(cache)),
      m_userId(std::move(userId)),
      m_scheduler(std::move(scheduler)) {
    if (m_cache && !m_userId.isEmpty())
        fireAndForget(hydrate(this, aliveToken(), m_cache, m_userId), QStringLiteral("moments cache"));
}

MomentFeedNotifier::~MomentFeedNotifier() {
    // Toggles still waiting for their pause are dropped without a request.
    for (Heart& heart : m_hearts) heart.timer.cancel();
}

QCoro::Task<void> MomentFeedNotifier::hydrate(MomentFeedNotifier* self, AliveToken alive,
                                              std::shared_ptr<MomentFeedCache> cache, QString userId) {
    try {
        auto reading = cache->load(userId);
        std::optional<QList<MomentItem>> cached = co_await std::move(reading);
        // An empty cache leaves the feed loading, instead of showing an empty list before the
        // service has answered.
        if (!alive || !cached || cached->isEmpty()) co_return;
        // The service's answer, when it came first, is newer than anything cached.
        if (self->state().hasValue()) co_return;
        // Hearts toggled on the cached list need something to be compared with until the first
        // page replaces it. This must be read before the list is moved into the state.
        self->m_serverLiked = momentLikedPairs(*cached);
        self->setState(MomentFeedState::data(std::move(*cached)));
    } catch (...) {
        printMomentsFailure(QStringLiteral("cache hydrate failed"), std::current_exception());
    }
}

QCoro::Task<void> MomentFeedNotifier::load() {
    if (!m_repository) return []() -> QCoro::Task<void> { co_return; }();
    // A list already shown stays during a refresh; only a feed without one goes back to loading.
    if (!state().hasValue()) setState(MomentFeedState::loading());
    // A reload starts paging afresh. An older page still under way is not cancelled; fetchNextPage
    // drops it if the list no longer ends where that page began.
    m_hasMore = true;
    m_loadingMore = false;
    return fetchFirstPage(this, aliveToken(), m_repository);
}

QCoro::Task<void> MomentFeedNotifier::fetchFirstPage(MomentFeedNotifier* self, AliveToken alive,
                                                     std::shared_ptr<MomentRepository> repository) {
    QList<MomentItem> page;
    try {
        auto fetching = repository->fetchFeed();
        page = co_await std::move(fetching);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!alive) co_return;
        printMomentsFailure(QStringLiteral("load failed"), error);
        // failed() is applied to the present state, which is how the list stays visible beside the
        // error.
        self->setState(self->state().failed(error));
        co_return;
    }
    if (!alive) co_return;
    self->m_serverLiked = momentLikedPairs(page);
    // A full page suggests there is more: 30 moments give true, 29 give false. If exactly 30
    // exist, one further request returns an empty page and ends the paging.
    self->m_hasMore = page.size() >= MomentRepository::kPageSize;
    self->setState(MomentFeedState::data(page));
    // The state has taken its copy above, so the page can be moved here. The notifier saves only
    // this first page, as served; later edits to the list reach the cache with the next load.
    if (self->m_cache && !self->m_userId.isEmpty())
        fireAndForget(self->m_cache->save(self->m_userId, std::move(page)), QStringLiteral("moments cache"));
}

QCoro::Task<void> MomentFeedNotifier::loadMore() {
    const auto done = []() -> QCoro::Task<void> { co_return; };
    if (!m_repository || !m_hasMore || m_loadingMore) return done();
    const std::shared_ptr<const QList<MomentItem>> list = currentList();
    if (!list || list->isEmpty()) return done();
    const QString cursorId = list->last().id;
    const std::optional<qint64> cursor = momentNumber(cursorId);
    // Paging needs a number, so a last moment whose id is not a plain decimal ends the attempt
    // without a request.
    if (!cursor) return done();
    // Set before the state is published, so that listeners reading isLoadingMore() already see it,
    // and a second call returns early.
    m_loadingMore = true;
    // The same list again, so that the page shows its footer.
    setState(MomentFeedState::data(*list));
    return fetchNextPage(this, aliveToken(), m_repository, *cursor, cursorId, *list);
}

QCoro::Task<void> MomentFeedNotifier::fetchNextPage(MomentFeedNotifier* self, AliveToken alive,
                                                    std::shared_ptr<MomentRepository> repository, qint64 cursor,
                                                    QString cursorId, QList<MomentItem> before) {
    QList<MomentItem> page;
    try {
        auto fetching = repository->fetchFeed(cursor);
        page = co_await std::move(fetching);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!alive) co_return;
        // m_hasMore is left true, so the same page can be asked for again. The failure is only
        // logged, and publishing the list once more lets the footer go.
        self->m_loadingMore = false;
        printMomentsFailure(QStringLiteral("loadMore failed"), error);
        const std::shared_ptr<const QList<MomentItem>> now = self->currentList();
        // The present list is preferred, as it may have gained comments or hearts during the wait;
        // `before` serves only when the state has no list.
        self->setState(MomentFeedState::data(now ? *now : before));
        co_return;
    }
    if (!alive) co_return;
    self->m_loadingMore = false;
    const std::shared_ptr<const QList<MomentItem>> now = self->currentList();
    // A reload replaced the list meanwhile: this page continues a list that is gone.
    if (!now || now->isEmpty() || now->last().id != cursorId) co_return;
    // Added to the map, not replacing it, because the earlier pages are still shown.
    for (const MomentItem& m : page) self->m_serverLiked.insert(m.id, m.likedByMe);
    // Judged by the page as served, before repeats are removed; 30 moments with two repeats still
    // count as a full page.
    self->m_hasMore = page.size() >= MomentRepository::kPageSize;
    // Moments posted or deleted between two pages shift the service's paging window; a moment
    // shown twice would break every lookup by id.
    QSet<QString> shown;
    for (const MomentItem& m : *now) shown.insert(m.id);
    QList<MomentItem> next = *now;
    // With 12, 11, 10 shown and a page of 10, 9, 8, only 9 and 8 are appended. Adding each id to
    // `shown` also catches a repeat within the page itself.
    for (MomentItem& m : page) {
        if (shown.contains(m.id)) continue;
        shown.insert(m.id);
        next.append(std::move(m));
    }
    self->setState(MomentFeedState::data(std::move(next)));
}

QCoro::Task<bool> MomentFeedNotifier::publish(QString text, QStringList imageUrls) {
    if (!m_repository) co_return false;
    const AliveToken alive = aliveToken();
    const std::shared_ptr<MomentRepository> repository = m_repository;
    try {
        auto posting = repository->publish(std::move(text), std::move(imageUrls));
        co_await std::move(posting);
    } catch (...) {
        printMomentsFailure(QStringLiteral("publish failed"), std::current_exception());
        co_return false;
    }
    // From here on the moment is posted, so false no longer means that nothing was sent: it can
    // also mean that the notifier is gone or the reload failed.
    if (!alive) co_return false;
    // load() reports its failure in the state; publishing counts only when the reload worked.
    auto reloading = load();
    co_await std::move(reloading);
    if (!alive) co_return false;
    co_return !state().hasError();
}

QCoro::Task<MomentDeleteResult> MomentFeedNotifier::deleteMoment(QString momentId) {
    if (!m_repository) co_return MomentDeleteResult{false, activeAppLocalizations().commonDeleteFailed()};
    const AliveToken alive = aliveToken();
    const std::shared_ptr<MomentRepository> repository = m_repository;
    try {
        auto deleting = repository->deleteMoment(momentId);
        co_await std::move(deleting);
    } catch (...) {
        co_return MomentDeleteResult{false,
                                     momentFailureText(std::current_exception(), activeAppLocalizations().commonDeleteFailed())};
    }
    // The list is read only now, after the wait, so that changes made meanwhile survive. The
    // deletion is reported as a success even when the notifier is gone.
    if (alive) {
        if (const auto list = currentList()) {
            QList<MomentItem> next;
            for (const MomentItem& m : *list) {
                if (m.id != momentId) next.append(m);
            }
            setState(MomentFeedState::data(std::move(next)));
        }
    }
    co_return MomentDeleteResult::success;
}

QCoro::Task<MomentCommentResult> MomentFeedNotifier::addComment(QString momentId, QString text,
                                                                std::optional<QString> replyToCommentId) {
    if (!m_repository) co_return MomentCommentResult{std::nullopt, activeAppLocalizations().momentCommentFailed()};
    const AliveToken alive = aliveToken();
    const std::shared_ptr<MomentRepository> repository = m_repository;
    CommentItem comment;
    try {
        auto adding = repository->addComment(momentId, std::move(text), std::move(replyToCommentId));
        comment = co_await std::move(adding);
    } catch (...) {
        co_return MomentCommentResult{
            std::nullopt, momentFailureText(std::current_exception(), activeAppLocalizations().momentCommentFailed())};
    }
    if (alive) {
        // The comment the service returned is appended, with the id it gave. Capturing by
        // reference is fine because replaceMoment calls the function before it returns.
        replaceMoment(momentId, [&comment](const MomentItem& m) {
            QList<CommentItem> comments = m.comments;
            comments.append(comment);
            return m.copyWith({.commentCount = m.commentCount + 1, .comments = comments});
        });
    }
    co_return MomentCommentResult{comment, std::nullopt};
}

QCoro::Task<MomentDeleteResult> MomentFeedNotifier::deleteComment(QString momentId, QString commentId) {
    if (!m_repository) co_return MomentDeleteResult{false, activeAppLocalizations().commonDeleteFailed()};
    const AliveToken alive = aliveToken();
    const std::shared_ptr<MomentRepository> repository = m_repository;
    try {
        auto deleting = repository->deleteComment(momentId, commentId);
        co_await std::move(deleting);
    } catch (...) {
        co_return MomentDeleteResult{false,
                                     momentFailureText(std::current_exception(), activeAppLocalizations().commonDeleteFailed())};
    }
    if (alive) {
        // Replies to the deleted comment stay: they still answer something the reader saw.
        replaceMoment(momentId, [&commentId](const MomentItem& m) {
            QList<CommentItem> comments;
            for (const CommentItem& c : m.comments) {
                if (c.id != commentId) comments.append(c);
            }
            // Lowered by one even when the comment is not among those held, since the service has
            // deleted it; never below 0.
            return m.copyWith({.commentCount = std::max(0, m.commentCount - 1), .comments = comments});
        });
    }
    co_return MomentDeleteResult::success;
}

// Edits a copy of the list and publishes it once. An id that is no longer in the list changes
// nothing and notifies nobody, which callers rely on after a wait.
void MomentFeedNotifier::replaceMoment(const QString& momentId,
                                       const std::function<MomentItem(const MomentItem&)>& change) {
    const auto list = currentList();
    if (!list) return;
    QList<MomentItem> next = *list;
    bool found = false;
    for (MomentItem& m : next) {
        if (m.id == momentId) {
            m = change(m);
            found = true;
        }
    }
    if (found) setState(MomentFeedState::data(std::move(next)));
}

void MomentFeedNotifier::react(const QString& momentId) {
    const auto list = currentList();
    if (!list) return;
    const auto it = std::find_if(list->begin(), list->end(), [&](const MomentItem& m) { return m.id == momentId; });
    // Left before m_hearts is touched, so an unknown id creates no entry there.
    if (it == list->end()) return;
    replaceMoment(momentId, [](const MomentItem& m) {
        const bool liked = !m.likedByMe;
        return m.copyWith({.likedByMe = liked,
                           .reactionCount = liked ? m.reactionCount + 1 : std::max(0, m.reactionCount - 1)});
    });
    if (!m_scheduler) return;
    Heart& heart = m_hearts[momentId];
    // Each toggle restarts the pause: taps at 0, 100 and 250 ms leave one timer, which fires at
    // 450 ms.
    heart.timer.cancel();
    ++heart.taps;
    const AliveToken alive = aliveToken();
    heart.timer = m_scheduler->singleShot(kHeartDelay, this, [this, alive, momentId] {
        if (alive) onHeartTimer(momentId);
    });
}

void MomentFeedNotifier::onHeartTimer(const QString& momentId) {
    Heart& heart = m_hearts[momentId];
    // The handle has fired, so it is cleared.
    heart.timer = TimerHandle();
    // The request out now has not said yet what the service holds: compare with its answer.
    if (heart.sending) {
        heart.flushWhenSettled = true;
        return;
    }
    flushHeart(momentId);
}

void MomentFeedNotifier::flushHeart(const QString& momentId) {
    const auto list = currentList();
    if (!list || !m_repository) return;
    const auto it = std::find_if(list->begin(), list->end(), [&](const MomentItem& m) { return m.id == momentId; });
    // The moment may have been deleted or reloaded away during the pause; then nothing is sent.
    if (it == list->end()) return;
    const bool desired = it->likedByMe;
    // The toggles since the last confirmed state cancel out.
    if (desired == serverLiked(momentId)) return;
    Heart& heart = m_hearts[momentId];
    // Set before the call, because the coroutine starts running at once and clears the flag itself
    // when it settles.
    heart.sending = true;
    fireAndForget(sendHeart(this, aliveToken(), m_repository, momentId, desired, heart.taps),
                  QStringLiteral("moments heart"));
}

QCoro::Task<void> MomentFeedNotifier::sendHeart(MomentFeedNotifier* self, AliveToken alive,
                                                std::shared_ptr<MomentRepository> repository, QString momentId,
                                                bool desired, quint64 taps) {
    std::exception_ptr failure;
    try {
        auto reacting = repository->react(momentId);
        co_await std::move(reacting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;
    // Looked up again after the wait: a reference kept across it could dangle once another
    // moment's heart is inserted into the hash.
    Heart& heart = self->m_hearts[momentId];
    heart.sending = false;
    if (!failure) {
        // The service is now known to hold `desired`; later flushes compare with this.
        self->m_serverLiked.insert(momentId, desired);
    } else {
        qDebug().noquote() << QStringLiteral("[moments] react POST failed, silent rollback: ") +
                                  describeException(failure);
        // A later toggle is the user's newer wish; its own flush settles it.
        if (heart.taps == taps) {
            // Undoes the toggle on the shown moment: a like that took the count from 5 to 6
            // returns to unliked and 5. m_serverLiked stays as it was, since nothing was
            // confirmed.
            self->replaceMoment(momentId, [desired](const MomentItem& m) {
                return m.copyWith({.likedByMe = !desired,
                                   .reactionCount = desired ? std::max(0, m.reactionCount - 1) : m.reactionCount + 1});
            });
        }
    }
    // Say a like is out and the user unlikes meanwhile. If the like succeeds, the service holds
    // true and the wish is false, so a second toggle goes out; if it fails, both are false and
    // flushHeart sends nothing.
    if (heart.flushWhenSettled) {
        heart.flushWhenSettled = false;
        self->flushHeart(momentId);
    }
}

const NotifierProvider<MomentFeedNotifier> momentFeedProvider{
    QStringLiteral("momentFeedProvider"), [](Ref& ref) {
        const QString userId = *ref.watch(currentUserIdProvider);
        // While nobody is signed in there is no repository, so no request is made and the feed
        // stays in its loading state.
        std::shared_ptr<MomentRepository> repository =
            userId.isEmpty() ? nullptr : *ref.watch(momentRepositoryProvider);
        auto notifier = std::make_unique<MomentFeedNotifier>(ref, repository, *ref.watch(momentFeedCacheProvider), userId,
                                                             *ref.watch(schedulerProvider));
        // Started once the constructor has begun reading the cache; whichever finishes first,
        // hydrate gives way to a list that is already there.
        if (repository) fireAndForget(notifier->load(), QStringLiteral("moments load"));
        return notifier;
    }};

}  // namespace ostrel
