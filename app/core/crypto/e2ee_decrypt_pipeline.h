#pragma once

// Turns inbound message frames back into the sender's payload, or into a localized placeholder
// that the message list shows in the message's place.

#include "app/core/crypto/decrypt_pipeline.h"
#include "app/framework/json/json_fwd.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class E2eeDecryptPipeline final : public DecryptPipeline {
public:
    /// This device's id, which picks the fragment addressed to it.
    using DeviceIdSource = std::function<QCoro::Task<QString>()>;

    E2eeDecryptPipeline(QString userId, DeviceIdSource deviceId);

    /// Never throws for a frame: every failure becomes the decrypt-failed placeholder with the
    /// frame's other fields intact.
    QCoro::Task<Envelope> transform(Envelope envelope, SessionManager* sessions) override;

    /// `payload` with `text` as its body, both where the plain form keeps it ("body") and where
    /// the message mapping reads it (the text fragments of "message"."body").
    static Json withPlaceholder(Json payload, const QString& text);

private:
    static QCoro::Task<Envelope> transformWith(QString userId, DeviceIdSource deviceId, Envelope envelope,
                                               SessionManager* sessions);
    QString m_userId;
    DeviceIdSource m_deviceId;
};

}  // namespace ostrel
