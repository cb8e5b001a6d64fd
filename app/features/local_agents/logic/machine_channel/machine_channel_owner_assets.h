#pragma once

// The files a terminal session gets when the owner grants it their prompts or a chat's transcript:
// the mirror files (one Markdown file per agent behavior or group description, with a header
// comment), the manifest that remembers what each file held when written, and the transcript
// export. Ids from the service become file names and manifest keys come back from a folder the
// session may edit, so only safe file-name segments ever become paths.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace ostrel {

enum class OwnerPromptKind { agentBehavior, groupDescription };

/// "agentBehavior" or "groupDescription", as the manifest stores it.
QString toWire(OwnerPromptKind kind);
std::optional<OwnerPromptKind> ownerPromptKindFromWire(const QString& wire);

struct OwnerPromptAsset {
    OwnerPromptKind kind = OwnerPromptKind::agentBehavior;
    /// The agent id or the group's conversation id.
    QString id;
    QString title;
    /// The prompt as the service holds it.
    QString body;
    bool readOnly = false;
    friend bool operator==(const OwnerPromptAsset&, const OwnerPromptAsset&) = default;
};

struct OwnerMirrorEntry {
    OwnerPromptKind kind = OwnerPromptKind::agentBehavior;
    QString id;
    QString title;
    bool readOnly = false;
    /// The body as last written to the file or last applied, trailing white space removed.
    QString baseline;
    friend bool operator==(const OwnerMirrorEntry&, const OwnerMirrorEntry&) = default;
};

struct OwnerMirrorManifest {
    static inline const QString fileName = QStringLiteral("mirror-manifest.json");

    /// By path relative to the mirror root, in insertion order.
    QList<std::pair<QString, OwnerMirrorEntry>> files;

    const OwnerMirrorEntry* find(const QString& path) const;
    /// Replaces the entry in its place, or appends it.
    void set(const QString& path, OwnerMirrorEntry entry);

    QByteArray encode() const;
    /// Empty on any problem. Entries under a key that is not "agents/<id>.md" or "groups/<id>.md"
    /// with a safe id, of no known kind, or without an id are left out.
    static OwnerMirrorManifest decode(const std::optional<QByteArray>& text);
};

struct OwnerTranscriptExport {
    QString title;
    /// Oldest first.
    QStringList lines;
    /// The window held more than the export's 2000 messages.
    bool capped = false;
};

/// Letters, digits, "_" and "-" only, and not empty: such an id stays one file name in its folder.
bool isSafeAssetSegment(const QString& id);

/// "agents/<id>.md" or "groups/<id>.md"; none for an id that is not a safe segment.
std::optional<QString> ownerMirrorPath(OwnerPromptKind kind, const QString& id);

/// The conversation id + "-YYYYMMDD-HHMMSS.md" in local time; none for an unsafe id.
std::optional<QString> transcriptFileName(const QString& conversationId, const QDateTime& localTime);

/// Line breaks become spaces and "-->" becomes "--", so the text cannot end a header comment.
QString ownerHeadSafe(const QString& text);

/// `text` without its trailing white space.
QString trimTrailingWhitespace(const QString& text);

QString renderTranscriptExport(const OwnerTranscriptExport& exported, const QString& conversationId, int days,
                               const QString& exportedAtIso);
QString renderPromptMirror(const OwnerPromptAsset& asset);
/// The body of a mirror file: without the header comment, the blank lines after it and trailing
/// white space.
QString parseMirrorBody(const QString& text);

}  // namespace ostrel
