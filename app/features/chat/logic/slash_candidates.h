#pragma once

// What the slash picker offers: pinned commands, recently sent ones and slash-named quick commands.
#include "app/features/chat/logic/quick_command.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

/// A slash command the user sent, with the time of its last use (ms since the epoch).
struct SlashRecent {
    QString cmd;
    qint64 at = 0;

    Json toJson() const;
    /// None when "cmd" is not a non-empty string; an "at" that is not an integer reads as 0.
    static std::optional<SlashRecent> fromJson(const Json& json);
    friend bool operator==(const SlashRecent&, const SlashRecent&) = default;
};

struct SlashCandidate {
    QString cmd;
    /// The quick command's content, shown under the command.
    std::optional<QString> description;
    bool pinned = false;

    QString toString() const;
    friend bool operator==(const SlashCandidate&, const SlashCandidate&) = default;
};

/// The slash command at the start of `text` (leading white space ignored): "/", a lower-case
/// letter, then lower-case letters, digits and hyphens. None otherwise.
std::optional<QString> leadingSlashCommand(const QString& text);

/// The picker's list for `query` (the text after "/"): matching pins in pin order, then matching
/// recents by last use, newest first, then the remaining slash-named quick commands in their order.
QList<SlashCandidate> orderSlashCandidates(const QList<QuickCommand>& quickCommands, const QStringList& pinned,
                                           const QString& query, const QList<SlashRecent>& recents);

}  // namespace ostrel
