#pragma once

// What of an agent's reply goes to the chat, and in which frames.
#include <QString>
#include <QStringList>

namespace ostrel {

struct SuppressionCheck {
    bool suppressed = false;
    /// The reply with any no-reply marker cut out.
    QString text;

    friend bool operator==(const SuppressionCheck&, const SuppressionCheck&) = default;
};

/// A reply that is only a no-reply marker is suppressed, unless the inbound message carried
/// attachments: then it is an empty, unsuppressed reply.
SuppressionCheck applySuppression(const QString& reply, bool hadAttachments);

/// Frames of at most kWireChunkLimit UTF-16 code units, cut at line breaks; a cut inside a code
/// fence closes it and the next frame reopens it with the same info text.
inline constexpr qsizetype kWireChunkLimit = 4000;
QStringList chunkForWire(const QString& text);

}  // namespace ostrel
