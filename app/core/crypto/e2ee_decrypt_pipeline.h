#pragma once

// Turns inbound message frames back into the sender's payload, or into a localized placeholder
// that the message list shows in the message's place.

#include "app/core/crypto/ciphertext_fragment.h"
#include "app/core/crypto/decrypt_pipeline.h"
#include "app/framework/json/json_fwd.h"

#include <QString>
#include <exception>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The fragment of a received frame addressed to this device, waiting to be decrypted inside the
/// transaction that stores its message. Its functions touch nothing but their arguments, so they
/// run on the database worker.
struct SealedFrame {
    std::shared_ptr<SessionManager> sessions;
    /// The sending device.
    SessionId session;
    CiphertextFragment fragment;
    /// The signed-in user: only the user's own devices may label their messages.
    QString userId;
    /// The decrypt-failed placeholder in the locale active when the frame arrived.
    QString failedText;

    /// The frame with the sender's payload; throws DecryptFailed when the plaintext is not a JSON
    /// object.
    Envelope opened(const Envelope& envelope, const QByteArray& plaintext) const;
    /// The frame with the decrypt-failed placeholder.
    Envelope unreadable(const Envelope& envelope) const;
    /// Logs why a decryption failed, as the pipeline does.
    static void reportFailure(std::exception_ptr error);
};

class E2eeDecryptPipeline final : public DecryptPipeline {
public:
    /// This device's id, which picks the fragment addressed to it.
    using DeviceIdSource = std::function<QCoro::Task<QString>()>;

    E2eeDecryptPipeline(QString userId, DeviceIdSource deviceId);

    /// Never throws for a frame: every failure becomes the decrypt-failed placeholder with the
    /// frame's other fields intact.
    QCoro::Task<Envelope> transform(Envelope envelope, SessionManager* sessions) override;
    QCoro::Task<PreparedFrame> prepare(Envelope envelope, std::shared_ptr<SessionManager> sessions) override;
    /// A frame without ciphertext, unless it is a chat message whose readable body was removed.
    bool passesUnchanged(const Envelope& envelope) const override;

    /// `payload` with `text` as its body, both where the plain form keeps it ("body") and where
    /// the message mapping reads it (the text fragments of "message"."body").
    static Json withPlaceholder(Json payload, const QString& text);

private:
    static QCoro::Task<Envelope> transformWith(QString userId, DeviceIdSource deviceId, Envelope envelope,
                                               SessionManager* sessions);
    /// `sealed` of the result names no session manager yet.
    static QCoro::Task<PreparedFrame> prepareWith(QString userId, DeviceIdSource deviceId, Envelope envelope,
                                                  SessionManager* sessions);
    QString m_userId;
    DeviceIdSource m_deviceId;
};

}  // namespace ostrel
