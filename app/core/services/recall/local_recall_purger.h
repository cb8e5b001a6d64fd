#pragma once

#include "app/core/services/recall/recall_services.h"
#include "app/framework/state/provider.h"
#include "app/framework/state/ref.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

/// Tells the image viewer that a message it may show was recalled.
class ViewerRecallBus : public QObject {
    Q_OBJECT
public:
    /// Emits `onMessageRemoved` for a non-empty id.
    void messageRemoved(const QString& messageId);

Q_SIGNALS:
    void onMessageRemoved(const QString& messageId);
};

/// The one process-wide bus.
ViewerRecallBus& viewerRecallBus();

/// Whether an own, sent message may still be recalled: within 110 s of its emission, inclusive.
bool canRecallMessage(qint64 emittedAtMs, bool isSent, bool isMine, qint64 nowMs);
/// Whether a recall of `id` is already waiting among `ids`.
bool isRecallOutboxBlocked(const std::optional<QString>& id, const QSet<QString>& ids);

/// The recall purger of the signed-in user: tombstone and row removal in one transaction, then
/// the in-memory traces, then the frame's acknowledgement.
class LocalRecallPurger final : public RecallPurger {
public:
    explicit LocalRecallPurger(Ref ref) : m_ref(std::move(ref)) {}

    QCoro::Task<void> applyRecall(std::optional<Envelope> frame, const QString& chatId, const QString& messageId) override;
    void setDeliveryCallback(DeliveryCallback callback) override { m_ack = std::move(callback); }

private:
    static QCoro::Task<void> run(std::shared_ptr<LocalRecallPurger> self, std::optional<Envelope> frame, QString chatId,
                                 QString messageId);
    QCoro::Task<void> purgeMemory(QString chatId, QString messageId);

    Ref m_ref;
    DeliveryCallback m_ack;
    std::weak_ptr<LocalRecallPurger> m_self;
    friend std::shared_ptr<LocalRecallPurger> makeRecallPurger(Ref ref);
};

std::shared_ptr<LocalRecallPurger> makeRecallPurger(Ref ref);

extern const Provider<std::shared_ptr<RecallPurger>> recallPurgerProvider;

}  // namespace ostrel
