#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace ostrel {

class Clock;

/// An agent's question to its owner is an ordinary text message ending in a marker line written
/// as a Markdown reference comment ("[ostrel:ask]: # (v1 id=... ttl=... kind=...)"), so any
/// Markdown renderer hides it; the owner's answer carries an "[ostrel:ask-reply]" marker.

enum class AskKind { permission, choice };

QString toWire(AskKind kind);
std::optional<AskKind> askKindFromWire(const QString& wire);

struct AskMarker {
    QString id;
    AskKind kind = AskKind::permission;
    /// Whole seconds on the wire; 90 s when absent or not a number.
    std::chrono::seconds ttl{90};
    /// 0-based indexes of the options drawn as dangerous.
    QSet<int> dangerOptions;
    /// How many body lines the card has (at least 1), when the writer said so.
    std::optional<int> lines;
    friend bool operator==(const AskMarker&, const AskMarker&) = default;
};

struct AskReplyMarker {
    QString id;
    /// The chosen answer as the writer encodes it.
    QString outcome;
    friend bool operator==(const AskReplyMarker&, const AskReplyMarker&) = default;
};

/// What an ask card shows: title, body lines, optional detail and, for a choice whose every body
/// line is a numbered option, the option texts.
struct AskCardContent {
    AskMarker marker;
    QString title;
    QStringList lines;
    std::optional<QString> detail;
    QStringList options;
    friend bool operator==(const AskCardContent&, const AskCardContent&) = default;
};

/// True when the text holds "[ostrel:ask" (ask and reply markers alike).
bool hasAskMarker(const QString& text);

/// The text without its marker lines (and the line breaks before them), trimmed; a text without
/// a marker comes back untouched.
QString stripAskMarkers(const QString& text);

QString buildAskMarker(const QString& id, AskKind kind, std::optional<int> lines, std::chrono::seconds ttl,
                       const QSet<int>& dangerOptions = {});
QString buildAskReplyMarker(const QString& id, const QString& outcome);
/// `text` without its trailing white space, a blank line, then `marker`: how cards and replies carry
/// their marker.
QString withAskMarker(const QString& text, const QString& marker);
/// The acknowledgement text followed by the reply marker that records the ask's outcome (written
/// by the owner's ask card in the chat and by the agents' side alike).
QString renderAskReply(const QString& askId, const QString& outcome, const QString& text);

/// The first valid ask marker of the text; markers of another version or kind are skipped.
std::optional<AskMarker> parseAskMarker(const QString& text);
/// The first valid reply marker of the text.
std::optional<AskReplyMarker> parseAskReplyMarker(const QString& text);

/// The card of an ask message, or absent when the text has no ask marker or its layout does not
/// match what the marker announces.
std::optional<AskCardContent> parseAskCard(const QString& text);

/// A new ask id: 10 Crockford characters of the current time, then 6 secure random ones.
QString mintAskId();
QString mintAskId(const Clock& clock);

}  // namespace ostrel
