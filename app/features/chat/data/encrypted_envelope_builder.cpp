/*
 * Encrypts a payload separately for each device and packs the results into one envelope. A send
 * fetches the peer's bundles, then the user's own, and passes each bundle to the session manager
 * in turn. Only the fragments made for the peer decide whether the send yields an envelope, throws
 * or yields nothing. A history transit encrypts for a single device and fills in the envelope made
 * by the plaintext variant. The public methods hand copies of the shared parts to static
 * coroutines, so a pending task does not depend on the builder staying alive.
 */
#include "app/features/chat/data/encrypted_envelope_builder.h"

#include "app/core/crypto/bundle_fetcher.h"
#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/session_manager.h"
#include "app/framework/logging/logger.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/scheduler.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {

const Logger encryptedEnvelopeBuilderLog(QStringLiteral("crypto.envelope_builder"));

QByteArray plaintextOf(const Json& payload) { return dumpJson(payload); }

}  // namespace

EncryptedEnvelopeBuilder::EncryptedEnvelopeBuilder(std::shared_ptr<BundleFetcher> bundles,
                                                   std::shared_ptr<SessionManager> sessions, QString userId,
                                                   QString deviceId, std::shared_ptr<const Clock> clock)
    : m_parts{std::move(bundles), std::move(sessions), std::move(userId), std::move(deviceId), std::move(clock)} {}

QCoro::Task<std::optional<Envelope>> EncryptedEnvelopeBuilder::build(QString chatId, qint64 emittedAt, Json payload,
                                                                     QString peerUserId, std::optional<QString> traceId) {
    // m_parts is copied into the coroutine's own frame. A coroutine member reading m_parts through
    // `this` would break if the builder were destroyed while a fetch is pending.
    return buildWith(m_parts, std::move(chatId), emittedAt, std::move(payload), std::move(peerUserId), std::move(traceId));
}

QCoro::Task<Envelope> EncryptedEnvelopeBuilder::buildHistoryTransit(Json payload, PrekeyBundle target) {
    return buildHistoryTransitWith(m_parts, std::move(payload), std::move(target));
}

void EncryptedEnvelopeBuilder::forgetBundles(const QString& userId) { m_parts.bundles->invalidate(userId); }

QCoro::Task<std::optional<Envelope>> EncryptedEnvelopeBuilder::buildWith(Parts parts, QString chatId, qint64 emittedAt,
                                                                         Json payload, QString peerUserId,
                                                                         std::optional<QString> traceId) {
    auto peerFetch = parts.bundles->fetch(peerUserId);
    const QList<PrekeyBundle> peerBundles = co_await std::move(peerFetch);
    // Checked before the second fetch, so a peer without bundles costs no request for the user's
    // own devices. Neither fetch is inside a try block, so their failures reach the caller.
    if (peerBundles.isEmpty()) co_return std::nullopt;
    auto ownFetch = parts.bundles->fetch(parts.userId);
    const QList<PrekeyBundle> ownBundles = co_await std::move(ownFetch);

    // Serialized once, so every device of both users encrypts the same bytes.
    const QByteArray plaintext = plaintextOf(payload);
    QList<CiphertextFragmentWire> fragments;
    int refused = 0;
    // Devices are handled one after another. A device that fails is logged and skipped, so the
    // remaining ones still get their fragment. Refusals are counted apart from other failures
    // because they change the outcome when no peer fragment results.
    for (const PrekeyBundle& bundle : peerBundles) {
        try {
            auto encrypt = parts.sessions->encryptFor(peerUserId, bundle.deviceId, bundle, plaintext);
            const CiphertextFragment fragment = co_await std::move(encrypt);
            fragments.append(fragment.toWire());
        } catch (const BundleRefused& e) {
            ++refused;
            encryptedEnvelopeBuilderLog.w(QStringLiteral("peer bundle encrypt skipped peer=%1 device=%2 err=%3")
                         .arg(peerUserId, bundle.deviceId, e.message()));
        } catch (...) {
            encryptedEnvelopeBuilderLog.w(QStringLiteral("peer bundle encrypt skipped peer=%1 device=%2 err=%3")
                         .arg(peerUserId, bundle.deviceId, describeException(std::current_exception())));
        }
    }
    // Taken before the user's own devices append to the same list. Counting afterwards would let a
    // fragment for the user's own tablet hide that no peer device can read the message.
    const qsizetype peerFragments = fragments.size();
    for (const PrekeyBundle& bundle : ownBundles) {
        // The sending device needs no fragment of its own message.
        if (bundle.deviceId == parts.deviceId) continue;
        try {
            auto encrypt = parts.sessions->encryptFor(parts.userId, bundle.deviceId, bundle, plaintext);
            const CiphertextFragment fragment = co_await std::move(encrypt);
            fragments.append(fragment.toWire());
        } catch (...) {
            // Every failure ends here, a refusal included, and is not counted: the user's other
            // devices never decide whether the message goes out.
            encryptedEnvelopeBuilderLog.w(QStringLiteral("self-sibling bundle encrypt skipped device=%1 err=%2")
                         .arg(bundle.deviceId, describeException(std::current_exception())));
        }
    }
    if (peerFragments == 0) {
        // One refusal is enough once no peer fragment exists. With three peer bundles, one refused
        // and two failing otherwise, peerFragments is 0 and refused is 1, so this throws. If one
        // of the three had succeeded, the envelope would go out with that single peer fragment.
        if (refused > 0) {
            throw BundleRefused(QStringLiteral("no trusted device to encrypt for peer=%1 refused=%2")
                                    .arg(peerUserId)
                                    .arg(refused));
        }
        encryptedEnvelopeBuilderLog.w(QStringLiteral("all peer bundles failed encryption peer=%1 bundles=%2 — falling back to plaintext")
                     .arg(peerUserId)
                     .arg(peerBundles.size()));
        co_return std::nullopt;
    }

    // This outer payload travels unencrypted, so nothing else from `payload` may be copied into
    // it. The message id is the one exception, carried over only when present. The body comes from
    // the active localizations, so it is in the sender's language.
    Json outer = Json::object();
    if (payload.is_object() && payload.contains("client_msg_id")) outer["client_msg_id"] = payload["client_msg_id"];
    outer["kind"] = "text";
    outer["body"] = activeAppLocalizations().e2eeDeviceUnsupported();

    Envelope envelope;
    envelope.version = QStringLiteral("2");
    envelope.event = QStringLiteral("message.send");
    envelope.traceId = traceId;
    envelope.emittedAt = emittedAt;
    envelope.chatId = chatId;
    envelope.payload = JsonValue(std::move(outer));
    envelope.ciphertextFragments = fragments;
    co_return envelope;
}

QCoro::Task<Envelope> EncryptedEnvelopeBuilder::buildHistoryTransitWith(Parts parts, Json payload, PrekeyBundle target) {
    // Copied first because `target` is moved into the call below, while the id is needed both
    // there and for the envelope.
    const QString targetDevice = target.deviceId;
    // The recipient is the user's own account. Unlike in a send there is no other device to go on
    // with, so a failure here propagates to the caller.
    auto encrypt = parts.sessions->encryptFor(parts.userId, targetDevice, std::move(target), plaintextOf(payload));
    const CiphertextFragment fragment = co_await std::move(encrypt);
    // An empty object stands in for the payload, so its content exists only inside the fragment
    // attached below.
    Envelope envelope =
        buildPlaintextHistoryTransit(Json::object(), parts.deviceId, parts.userId, targetDevice, parts.clock->nowMs());
    envelope.ciphertextFragments = QList<CiphertextFragmentWire>{fragment.toWire()};
    co_return envelope;
}

// Leaves the chat id, trace id and fragments unset; the caller supplies the time, so no clock is
// read here.
Envelope buildPlaintextHistoryTransit(const Json& payload, const QString& originDeviceId, const QString& senderUserId,
                                      const QString& targetDeviceId, qint64 nowMs) {
    Envelope envelope;
    envelope.version = QStringLiteral("2");
    envelope.event = QStringLiteral("history.transit");
    envelope.emittedAt = nowMs;
    envelope.originDeviceId = originDeviceId;
    envelope.targetDeviceId = targetDeviceId;
    envelope.sender = Sender{senderUserId, QStringLiteral("user"), std::nullopt};
    envelope.payload = JsonValue(payload);
    return envelope;
}

QCoro::Task<std::shared_ptr<EncryptedEnvelopeBuilder>> waitForEncryptedBuilder(
    std::function<std::shared_ptr<EncryptedEnvelopeBuilder>()> reader, std::shared_ptr<Scheduler> scheduler) {
    // The reader is asked before the deadline is tested, so it runs at least once and once more
    // after the last pause. Starting at 1000 the deadline is 1800: a reader that first succeeds at
    // the check made at 1800 still returns its builder.
    const qint64 deadline = scheduler->nowMs() + 800;
    while (true) {
        if (auto builder = reader()) co_return builder;
        if (scheduler->nowMs() >= deadline) co_return std::shared_ptr<EncryptedEnvelopeBuilder>();
        auto pause = scheduler->sleep(std::chrono::milliseconds(50));
        co_await std::move(pause);
    }
}

}  // namespace ostrel
