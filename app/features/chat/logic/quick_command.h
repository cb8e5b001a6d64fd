#pragma once

// Saved phrases of the composer ("quick commands") and the free functions that pick and order
// them for a chat.
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

/// Where a quick command is offered.
enum class QuickCommandScope { all, agents, conversation };

struct QuickCommand {
    /// A random UUID v4, fixed at creation.
    QString id;
    /// The label; for a slash command the command itself, "/" included.
    QString name;
    /// The text used instead of the name; never blank (blank is kept as none).
    std::optional<QString> content;
    QuickCommandScope scope = QuickCommandScope::all;
    /// The conversation key of a `conversation` command.
    std::optional<QString> conv;

    /// A command with a fresh id. Blank content becomes none; a conversation scope without a key
    /// falls back to `all`.
    static QuickCommand create(const QString& name, const std::optional<QString>& content, QuickCommandScope scope,
                               const std::optional<QString>& conv);
    /// Applies the content and scope rules to a command being created or changed.
    QuickCommand normalized() const;

    /// `content` as it is when it holds more than white space, else the name.
    QString effectiveText() const;

    Json toJson() const;
    /// None unless "id" and "name" are non-empty strings.
    static std::optional<QuickCommand> fromJson(const Json& json);

    friend bool operator==(const QuickCommand&, const QuickCommand&) = default;
};

/// Reads a stored array of commands, skipping entries that are not readable commands; anything
/// but an array gives none.
QList<QuickCommand> quickCommandsFromJson(const Json& json);
Json quickCommandsToJson(const QList<QuickCommand>& commands);

/// The commands offered in a chat, in saved order: `all` everywhere, `agents` in agent chats,
/// `conversation` only in the conversation with that non-empty key.
QList<QuickCommand> visibleQuickCommands(const QList<QuickCommand>& all, const std::optional<QString>& conversationKey,
                                         bool isAgentChat);

/// Where a command dragged inside the visible list goes in the full list (the `to` index of
/// reorder), or -1 when the drag names no command. Hidden commands keep their relative places.
int quickCommandReorderTarget(const QList<QuickCommand>& full, int targetIndex, int sourceIndex,
                              const QList<QuickCommand>& visible);

}  // namespace ostrel
