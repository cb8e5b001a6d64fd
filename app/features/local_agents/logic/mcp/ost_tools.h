#pragma once

// The actions behind the app's tool calls during a turn: chat, owner, schedule, page and login
// tools here, the agent's social tools in social_tools.h. Refusals are McpToolError texts written
// for the model; outcomes the model can act on (the owner did not answer, a held action) are
// ordinary results. Nothing is sent before every argument has been read and found valid.
#include "app/core/models/json_value.h"
#include "app/features/local_agents/logic/channel/turn_tools.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

struct AskOption;
struct MentionTarget;
struct ScheduleEntry;
struct AgentSchedule;
class TurnEnvironment;

/// Where a tool may read a local file from: the path to read, or a McpToolError saying why not.
using ToolPathGuard = std::function<QString(const QString& path)>;

namespace mcp_args {

/// Largest file a tool sends or uploads: 100 MiB.
inline constexpr qint64 kMaxToolFileBytes = 104857600;

/// The value as text, trimmed; absent, null or empty → "Missing argument <key>.".
QString requiredString(const JsonValue& arguments, const char* key);
/// Absent, null or blank → none; else the text, trimmed.
std::optional<QString> optionalString(const JsonValue& arguments, const char* key);
/// A number → the nearest integer; a text → a decimal integer after trimming; else none.
std::optional<qint64> optionalInt(const JsonValue& arguments, const char* key);
/// A list → each element's text, trimmed, the empty ones left out; anything else → empty.
QStringList stringList(const JsonValue& arguments, const char* key);
/// The last non-empty segment after "/" or "\"; the path itself when it has none.
QString baseName(const QString& path);
/// "n B", "n.n KB" or "n.n MB".
QString humanSize(qint64 bytes);
QString mimeForPath(const QString& path, const QString& fallback);
/// The file's bytes, refused when missing, empty or over kMaxToolFileBytes. The guard decides
/// first whether the path may be read at all.
QCoro::Task<QByteArray> readCapped(QString path, ToolPathGuard guard);

}  // namespace mcp_args

/// The conversation a chat tool acts in: "chat_id" (a cnv_ id), else the turn's own chat.
QString resolveChatId(const JsonValue& arguments, const McpTurnScope& scope);
/// The distinct people of a "mentions" list, in order.
QList<MentionTarget> normalizeMentions(const Json& value);
/// The two to four options of an "ask_owner" call.
QList<AskOption> parseAskOptions(const Json& value);
/// Columns a text takes on screen: two for wide scripts and most emoji, one otherwise.
int askLabelDisplayWidth(const QString& text);

/// "HH:MM" (or "H：M"...) as a minute of the day; McpToolError otherwise.
int parseClockTime(const QString& text);
QDate parseScheduleDate(const QString& text);
/// "today HH:MM", "tomorrow HH:MM" or "YYYY-MM-DD HH:MM", seen from `now`.
QString scheduleWhenLabel(const QDateTime& moment, const QDateTime& now);
QString scheduleEntryLabel(const ScheduleEntry& entry);

/// The guard of the turn's host: the model-service host reads only inside its project and inbox,
/// never a credential file; program hosts read their files themselves, so any path is theirs.
ToolPathGuard toolPathGuardFor(TurnEnvironment& env);

/// Carries out one tool call of a turn; a name no tool has is refused.
QCoro::Task<QString> runOstrelTool(TurnEnvironment& env, TurnToolCall call);

/// The page reader of a build that cannot open pages: every address is refused.
std::shared_ptr<TurnPageReader> makeClosedPageReader();

}  // namespace ostrel
