#pragma once

// Wraps outgoing payloads for end-to-end encryption: one ciphertext fragment per device of the
// peer and per other device of the user, with a plain body that only says the message is
// encrypted for readers that cannot decrypt it.

#include "app/core/crypto/prekey_bundle.h"
#include "app/core/network/ws/envelope.h"
#include "app/framework/json/json_fwd.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class BundleFetcher;
class Clock;
class Scheduler;
class SessionManager;

class EncryptedEnvelopeBuilder {
public:
    EncryptedEnvelopeBuilder(std::shared_ptr<BundleFetcher> bundles, std::shared_ptr<SessionManager> sessions,
                             QString userId, QString deviceId, std::shared_ptr<const Clock> clock);

    /// The encrypted "message.send" envelope, or nothing when the peer has published no keys (the
    /// message then goes out in plaintext). Throws when a bundle fetch fails, and BundleRefused
    /// when no peer device could be encrypted for and one of them was refused: a device whose keys
    /// are not vouched for makes the send fail rather than go out in plaintext.
    QCoro::Task<std::optional<Envelope>> build(QString chatId, qint64 emittedAt, Json payload, QString peerUserId,
                                               std::optional<QString> traceId);
    /// A "history.transit" envelope carrying `payload` encrypted for one of the user's devices.
    QCoro::Task<Envelope> buildHistoryTransit(Json payload, PrekeyBundle target);
    /// Drops the cached bundles of `userId`, whose devices changed.
    void forgetBundles(const QString& userId);

    const QString& userId() const { return m_parts.userId; }
    const QString& deviceId() const { return m_parts.deviceId; }

private:
    struct Parts {
        std::shared_ptr<BundleFetcher> bundles;
        std::shared_ptr<SessionManager> sessions;
        QString userId;
        QString deviceId;
        std::shared_ptr<const Clock> clock;
    };
    static QCoro::Task<std::optional<Envelope>> buildWith(Parts parts, QString chatId, qint64 emittedAt, Json payload,
                                                          QString peerUserId, std::optional<QString> traceId);
    static QCoro::Task<Envelope> buildHistoryTransitWith(Parts parts, Json payload, PrekeyBundle target);
    Parts m_parts;
};

/// The same envelope as buildHistoryTransit with the payload in plaintext and no fragments.
Envelope buildPlaintextHistoryTransit(const Json& payload, const QString& originDeviceId, const QString& senderUserId,
                                      const QString& targetDeviceId, qint64 nowMs);

/// The builder as soon as `reader` yields one, checking every 50 ms for 800 ms; nothing after that.
QCoro::Task<std::shared_ptr<EncryptedEnvelopeBuilder>> waitForEncryptedBuilder(
    std::function<std::shared_ptr<EncryptedEnvelopeBuilder>()> reader, std::shared_ptr<Scheduler> scheduler);

}  // namespace ostrel
