#pragma once

// Turns one captured send into the bubble shown at once and, later, the final message with its
// realtime envelope: uploads media (one item of a set after another), then encrypts a text or
// composed message of a direct chat while the encryption switch is on.
#include "app/core/models/message.h"
#include "app/core/network/ws/envelope.h"
#include "app/features/chat/logic/outbound_draft.h"
#include "app/framework/state/provider.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Clock;
class E2EEPolicy;
class EncryptedEnvelopeBuilder;

/// Posts media to the service's upload endpoint and yields the service's fragment (absolute URL).
class MediaUploader {
public:
    using Progress = std::function<void(qint64 sent, qint64 total)>;
    virtual ~MediaUploader() = default;
    virtual QCoro::Task<MediaFragment> uploadMedia(QByteArray bytes, QString kind, QString name, QString mime,
                                                   Progress progress) = 0;
    /// Streams the file from disk.
    virtual QCoro::Task<MediaFragment> uploadMediaFile(QString filePath, QString kind, QString name, QString mime,
                                                       Progress progress) = 0;
};

/// The FileUploadNotifier of fileUploadProvider by default.
extern const Provider<std::shared_ptr<MediaUploader>> mediaUploaderProvider;

/// The final message of a send and the frame that carries it.
struct OutboundFinal {
    Envelope envelope;
    Message message;
};

/// A direct chat's peer had a device whose keys were refused: the message is not sent in
/// plaintext instead.
class OutboundEncryptionRefused : public AppException {
public:
    using AppException::AppException;
};

class OutboundOrchestrator {
public:
    using BuilderSource = std::function<QCoro::Task<std::shared_ptr<EncryptedEnvelopeBuilder>>()>;

    struct Callbacks {
        std::function<void(int index, const MediaFragment& fragment)> onAttachmentUploaded;
        std::function<void(int index, qint64 sent, qint64 total)> onItemProgress;
        std::function<void(qint64 sent, qint64 total)> onProgress;
    };

    struct Built {
        Message optimistic;
        /// Already running.
        QCoro::Task<OutboundFinal> finished;
    };

    /// A null policy never encrypts; a null builder source yields no builder.
    OutboundOrchestrator(std::shared_ptr<MediaUploader> uploader, BuilderSource builder, std::shared_ptr<E2EEPolicy> policy,
                         std::shared_ptr<const Clock> clock);

    Built build(std::shared_ptr<const OutboundDraft> outbound, Callbacks callbacks) const;

    /// The envelope of a text or composed message: encrypted when the policy asks for it for
    /// `toType` and the peer can be encrypted for; otherwise the plain one, marked
    /// "degraded_plaintext" where encryption was asked for. Throws OutboundEncryptionRefused when
    /// a peer device's keys were refused.
    QCoro::Task<OutboundFinal> encryptIfRequired(Envelope plain, Message message, QString toId, QString toType) const;
    /// Whether a text to a chat of `toType` is held to encryption (the switch is on and the chat is
    /// direct); media frames never are.
    QCoro::Task<bool> encryptsTextTo(QString toType) const;

    /// A plain "message.send" envelope.
    static Envelope plainEnvelope(const QString& traceId, qint64 emittedAt, const QString& chatId, const QString& toId,
                                  const QString& toType, Json payload);

private:
    struct Parts {
        std::shared_ptr<MediaUploader> uploader;
        BuilderSource builder;
        std::shared_ptr<E2EEPolicy> policy;
        std::shared_ptr<const Clock> clock;
    };

    static QCoro::Task<OutboundFinal> encryptWith(Parts parts, Envelope plain, Message message, QString toId, QString toType);
    static QCoro::Task<OutboundFinal> finishText(Parts parts, std::shared_ptr<const OutboundText> outbound, Message optimistic);
    static QCoro::Task<OutboundFinal> finishComposed(Parts parts, std::shared_ptr<const OutboundComposed> outbound,
                                                     Message optimistic);
    static QCoro::Task<OutboundFinal> finishImage(Parts parts, std::shared_ptr<const OutboundImage> outbound,
                                                  Message optimistic, Callbacks callbacks);
    static QCoro::Task<OutboundFinal> finishVoice(Parts parts, std::shared_ptr<const OutboundVoice> outbound,
                                                  Message optimistic, Callbacks callbacks);
    static QCoro::Task<OutboundFinal> finishFile(Parts parts, std::shared_ptr<const OutboundFile> outbound, Message optimistic,
                                                 Callbacks callbacks);
    static QCoro::Task<OutboundFinal> finishAttachments(Parts parts, std::shared_ptr<const OutboundAttachments> outbound,
                                                        Message optimistic, Callbacks callbacks);

    Parts m_parts;
};

/// An orchestrator over the uploader, encryption builder, policy and clock of `ref`'s container;
/// the builder is looked up when a send needs it, so a timeline never holds a stale one.
OutboundOrchestrator outboundOrchestratorFor(const Ref& ref);

}  // namespace ostrel
