/*
 * Models quick commands, converts them to and from JSON, picks those that a chat shows and works
 * out where a dragged one lands. Reading is tolerant: entries without an id or name are dropped,
 * and scopes that cannot be applied widen to all chats. Filtering keeps the order of the full
 * list, and the reorder function relies on ids to map a position in the filtered list back to the
 * full one.
 */
#include "app/features/chat/logic/quick_command.h"

#include "app/framework/json/json.h"

#include <QUuid>
#include <algorithm>

namespace ostrel {

namespace {

std::optional<QString> nonEmptyString(const Json& object, std::string_view key) {
    const QString value = jsonString(object, key);
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

qsizetype indexOfId(const QList<QuickCommand>& list, const QString& id) {
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].id == id) return i;
    return -1;
}

}  // namespace

QuickCommand QuickCommand::create(const QString& name, const std::optional<QString>& content, QuickCommandScope scope,
                                  const std::optional<QString>& conv) {
    return QuickCommand{QUuid::createUuid().toString(QUuid::WithoutBraces), name, content, scope, conv}.normalized();
}

// Blank content is dropped, so the name is used as the text. A conversation scope without a
// conversation becomes `all`, because visibleQuickCommands() would otherwise show the command
// nowhere.
QuickCommand QuickCommand::normalized() const {
    QuickCommand next = *this;
    if (next.content && next.content->trimmed().isEmpty()) next.content.reset();
    if (next.scope == QuickCommandScope::conversation && (!next.conv || next.conv->isEmpty()))
        next.scope = QuickCommandScope::all;
    return next;
}

// Checks for blank content again because fromJson() rejects only empty strings: content of two
// spaces survives reading, and the name is used instead. Content that is used keeps its outer
// spaces.
QString QuickCommand::effectiveText() const {
    return content && !content->trimmed().isEmpty() ? *content : name;
}

Json QuickCommand::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["name"] = name;
    // Optional parts are left out when empty, and scope `all` is not written, since fromJson()
    // takes a missing scope as `all`.
    if (content && !content->isEmpty()) json["content"] = *content;
    if (scope == QuickCommandScope::agents) json["scope"] = "agents";
    if (scope == QuickCommandScope::conversation) {
        json["scope"] = "conversation";
        if (conv && !conv->isEmpty()) json["conv"] = *conv;
    }
    return json;
}

std::optional<QuickCommand> QuickCommand::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const std::optional<QString> id = nonEmptyString(json, "id");
    const std::optional<QString> name = nonEmptyString(json, "name");
    if (!id || !name) return std::nullopt;
    QuickCommand command{*id, *name, nonEmptyString(json, "content"), QuickCommandScope::all, std::nullopt};
    const QString scope = jsonString(json, "scope");
    if (scope == QLatin1String("agents")) command.scope = QuickCommandScope::agents;
    if (scope == QLatin1String("conversation")) {
        command.conv = nonEmptyString(json, "conv");
        // A conversation scope without its key is widened as in normalized(). Unknown scope words
        // keep the `all` set above.
        command.scope = command.conv ? QuickCommandScope::conversation : QuickCommandScope::all;
    }
    return command;
}

QList<QuickCommand> quickCommandsFromJson(const Json& json) {
    QList<QuickCommand> commands;
    if (!json.is_array()) return commands;
    // One bad entry is skipped without losing the others, which keep their order.
    for (const Json& entry : json)
        if (auto command = QuickCommand::fromJson(entry)) commands.push_back(std::move(*command));
    return commands;
}

Json quickCommandsToJson(const QList<QuickCommand>& commands) {
    Json array = Json::array();
    for (const QuickCommand& command : commands) array.push_back(command.toJson());
    return array;
}

QList<QuickCommand> visibleQuickCommands(const QList<QuickCommand>& all, const std::optional<QString>& conversationKey,
                                         bool isAgentChat) {
    const QString key = conversationKey.value_or(QString());
    QList<QuickCommand> visible;
    for (const QuickCommand& command : all) {
        switch (command.scope) {
        case QuickCommandScope::all:
            visible.push_back(command);
            break;
        case QuickCommandScope::agents:
            if (isAgentChat) visible.push_back(command);
            break;
        case QuickCommandScope::conversation:
            // The key must be non-empty, so a chat without a key cannot match a command whose own
            // key is an empty string.
            if (!key.isEmpty() && command.conv == key) visible.push_back(command);
            break;
        }
    }
    return visible;
}

// Both targetIndex and the result count positions after the dragged command has been taken out.
// Take full A B C D E, visible A C E, and A dragged to target 1: the rests are B C D E and C E,
// target 1 is E, and E stands at 3, so A goes in at 3 and gives B C D A E. The result is -1 when
// the source index is out of range or the command is not in `full`.
int quickCommandReorderTarget(const QList<QuickCommand>& full, int targetIndex, int sourceIndex,
                              const QList<QuickCommand>& visible) {
    if (sourceIndex < 0 || sourceIndex >= visible.size()) return -1;
    const QString draggedId = visible[sourceIndex].id;
    if (indexOfId(full, draggedId) < 0) return -1;
    QList<QuickCommand> fullRest = full;
    QList<QuickCommand> visibleRest = visible;
    fullRest.removeAt(indexOfId(fullRest, draggedId));
    visibleRest.removeAt(sourceIndex);
    const int fullLength = int(fullRest.size());
    if (visibleRest.isEmpty()) return fullLength;
    // Past the last visible command, the drop lands right after it, not at the end of the full
    // list, so hidden commands that follow stay behind it. In the example above, target 2 gives 3
    // + 1 = 4.
    if (targetIndex >= visibleRest.size()) {
        const qsizetype last = indexOfId(fullRest, visibleRest.last().id);
        return last < 0 ? fullLength : int(last) + 1;
    }
    // Only negative targets are changed here, to 0; the upper end was handled above.
    const int clamped = std::clamp(targetIndex, 0, int(visibleRest.size()) - 1);
    const qsizetype at = indexOfId(fullRest, visibleRest[clamped].id);
    // A visible command missing from the full list gives no anchor, so the dragged one goes to the
    // end.
    return at < 0 ? fullLength : int(at);
}

}  // namespace ostrel
