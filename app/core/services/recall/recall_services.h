#pragma once

#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

struct Envelope;

/// The outcomes of a recall, in order.
enum class RecallOutcome { ok, alreadyInFlight, offline, windowExpired, notAllowed, rateLimited, noAnswer };

/// Whether an own, acknowledged message emitted at `emittedAtMs` may still be recalled at `nowMs`
/// (within 110 s).
using CanRecallMessage = std::function<bool(qint64 emittedAtMs, bool acknowledged, bool own, qint64 nowMs)>;

/// Whether a send with `clientMsgId` is still waiting in the outbox (`pendingClientIds`).
using IsRecallOutboxBlocked = std::function<bool(const std::optional<QString>& clientMsgId, const QSet<QString>& pendingClientIds)>;

/// Removes a recalled message everywhere: tombstone and row in the database, the open timeline,
/// reply drafts quoting it, its notification and the chat list preview; then records delivery of
/// the frame that announced it.
class RecallPurger {
public:
    using DeliveryCallback = std::function<void(const Envelope& frame)>;

    virtual ~RecallPurger() = default;
    virtual QCoro::Task<void> applyRecall(std::optional<Envelope> frame, const QString& chatId, const QString& messageId) = 0;
    /// Set by the realtime connection owner when it installs its handlers.
    virtual void setDeliveryCallback(DeliveryCallback callback) = 0;
};

}  // namespace ostrel
