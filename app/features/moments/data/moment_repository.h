#pragma once

// The client of the service's moments routes, and the user's list of hidden authors kept on the
// service. Failures of the REST client reach the caller unchanged. The methods are virtual so the
// feed's state can be exercised against a fake.
#include "app/features/moments/data/moment_item.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ApiClient;

class MomentRepository {
public:
    static constexpr int kPageSize = 30;

    explicit MomentRepository(std::shared_ptr<ApiClient> api);
    virtual ~MomentRepository() = default;

    /// Newest first; `before` is the number of the oldest moment already shown.
    virtual QCoro::Task<QList<MomentItem>> fetchFeed(std::optional<qint64> before = std::nullopt);
    virtual QCoro::Task<void> publish(QString text, QStringList imageUrls);
    virtual QCoro::Task<void> deleteMoment(QString momentId);
    /// Throws AppException before any request when `replyToCommentId` is not a decimal integer.
    virtual QCoro::Task<CommentItem> addComment(QString momentId, QString text,
                                                std::optional<QString> replyToCommentId = std::nullopt);
    virtual QCoro::Task<void> deleteComment(QString momentId, QString commentId);
    /// Toggles the user's heart on the service.
    virtual QCoro::Task<void> react(QString momentId);

private:
    std::shared_ptr<ApiClient> m_api;
};

class MomentIgnoreSyncRepository {
public:
    explicit MomentIgnoreSyncRepository(std::shared_ptr<ApiClient> api);
    virtual ~MomentIgnoreSyncRepository() = default;

    virtual QCoro::Task<QSet<QString>> fetch();
    /// The ids the service holds afterwards.
    virtual QCoro::Task<QSet<QString>> push(QSet<QString> add, QSet<QString> remove = {});

private:
    std::shared_ptr<ApiClient> m_api;
};

/// The ids of `data.ids`'s strings; anything else in the answer gives none.
QSet<QString> ignoredAuthorIdsFromReply(const Json& reply);

/// Rebuilt with the REST client; null while it is.
extern const Provider<std::shared_ptr<MomentRepository>> momentRepositoryProvider;
extern const Provider<std::shared_ptr<MomentIgnoreSyncRepository>> momentIgnoreSyncRepositoryProvider;

}  // namespace ostrel
