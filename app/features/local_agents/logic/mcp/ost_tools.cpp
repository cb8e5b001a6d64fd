/*
 * Runs the tools an agent can call during a turn and answers with text written for the model to
 * read. runOstrelTool picks a coroutine by tool name; a tool that takes arguments checks them
 * through mcp_args and the shared readers, and the work itself goes through TurnEnvironment or a
 * page reader. Names not handled here go on to the social tools. Bad arguments are thrown as
 * McpToolError, while outcomes such as an unanswered question or a failed login come back as
 * ordinary text. Coroutines that use the environment again after a wait check its alive token
 * first.
 */
#include "app/features/local_agents/logic/mcp/ost_tools.h"

#include "app/core/services/local_agent/api_agent_tools.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/data/agent_social_api.h"
#include "app/features/local_agents/logic/agent_schedule.h"
#include "app/features/local_agents/logic/channel/ask_card.h"
#include "app/features/local_agents/logic/channel/ask_registry.h"
#include "app/features/local_agents/logic/channel/inbound_media_store.h"
#include "app/features/local_agents/logic/channel/reply_sender.h"
#include "app/features/local_agents/logic/channel/turn_seams.h"
#include "app/features/local_agents/logic/mcp/social_tools.h"
#include "app/framework/async/alive.h"
#include "app/framework/json/json.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <utility>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

// Upper bound on the options of one ask_owner question; parseAskOptions accepts two to four.
constexpr int kMaxAskOptions = 4;
// Counted in display columns as askLabelDisplayWidth measures them, not in characters. The refusal
// text in parseAskOptions puts the same limit into words as six CJK or twelve Latin characters, so
// the two change together.
constexpr int kMaxAskLabelWidth = 12;
// Compared with the stored entries before the new one is added, so the twentieth task still fits
// and the twenty-first is refused. The refusal text in ostScheduleAdd spells the number out.
constexpr int kMaxScheduleEntries = 20;
constexpr int kMaxPageReads = 5;

// Folds three cases into one null result: arguments that are not an object, a key that is absent
// and a key set to JSON null. The pointer leads into the arguments themselves, so it is valid only
// while they live unchanged.
const Json* ostArgument(const JsonValue& arguments, const char* key) {
    if (!arguments.isObject()) return nullptr;
    const Json& object = arguments.get();
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

/// A value as the model meant it: a string as it is, anything else as its JSON text.
QString ostValueText(const Json& value) {
    if (value.is_string()) return value.get<QString>();
    return dumpJsonString(value);
}

// Carries a failed read as a value, so it can cross from the worker thread to the waiting
// coroutine. When error is set, the bytes may be empty or cut short and are not to be used.
struct ReadFile {
    QByteArray bytes;
    std::optional<QString> error;
};

// readCapped starts this on a thread pool, so it works with nothing but its own path and file
// object. It does not throw for a file that cannot be read; readCapped turns the error into a
// McpToolError after the wait.
ReadFile ostReadWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {{}, file.errorString()};
    ReadFile read{file.readAll(), std::nullopt};
    // readAll cannot signal failure through its return value: a read that breaks half way still
    // hands back the bytes it got. The file's error state is therefore asked separately.
    if (file.error() != QFileDevice::NoError) read.error = file.errorString();
    return read;
}

/// The connection may close while a tool waits; nothing more goes through it then.
void ostCheckAlive(const AliveToken& alive) {
    if (!alive) throw McpToolError(QStringLiteral("The agent's connection has closed."));
}

QString ostQuoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// Fills with zeros on the left, in base ten: 7 at width 2 gives "07". A number wider than the
// width is kept whole.
QString ostPadded(int value, int width) { return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0')); }

// Gives for example "2026-08-12 09:05". The date part has the form parseScheduleDate accepts, so
// the model can take a day from an error message and pass it back.
QString ostStamp(const QDateTime& moment) {
    const QDate day = moment.date();
    const QTime time = moment.time();
    return ostPadded(day.year(), 4) + QLatin1Char('-') + ostPadded(day.month(), 2) + QLatin1Char('-') +
           ostPadded(day.day(), 2) + QLatin1Char(' ') + ostPadded(time.hour(), 2) + QLatin1Char(':') +
           ostPadded(time.minute(), 2);
}

// ---- chat tools ---------------------------------------------------------------------------------

/// Whether a chat the agent names is a group: its own chat is known, another one is looked up.
QCoro::Task<bool> ostChatIsGroup(TurnEnvironment& env, QString chatId, McpTurnScope scope) {
    // The turn's own chat needs no lookup, so the common reply into the current conversation does
    // not wait for the conversation list.
    if (chatId == scope.chatId) co_return scope.isGroup;
    auto listing = env.listConversations();
    const QList<AgentConversationRow> rows = co_await std::move(listing);
    for (const AgentConversationRow& row : rows) {
        if (row.id == chatId) co_return row.type == QLatin1String("group");
    }
    // An id that is missing from the listing is treated as a direct chat, not as an error.
    co_return false;
}

// Both arguments are checked before the first wait, so a bad call fails without a lookup or a
// send. The success text is returned after the send has been awaited; an exception from the send
// reaches the caller in its place.
QCoro::Task<QString> ostSendMessage(TurnEnvironment& env, JsonValue args, McpTurnScope scope) {
    // Taken before the first suspension, because env is a plain reference that may no longer be
    // usable once the coroutine resumes. The token is what gets asked before env is touched again.
    const AliveToken alive = env.aliveToken();
    const QString chat = resolveChatId(args, scope);
    const QString text = mcp_args::requiredString(args, "text");
    auto grouping = ostChatIsGroup(env, chat, scope);
    const bool isGroup = co_await std::move(grouping);
    ostCheckAlive(alive);
    auto sending = env.replies().sendTextRecorded(chat, isGroup, text);
    co_await std::move(sending);
    if (chat == scope.chatId) co_return QStringLiteral("Sent to the current conversation.");
    co_return QStringLiteral("Sent to ") + chat + QLatin1Char('.');
}

// Takes the scope as a shared pointer where the other chat tools take a copy: the mark set here
// has to reach the scope object the caller holds, and a mark on a copy would be lost when the
// coroutine ends.
QCoro::Task<QString> ostMentionMessage(TurnEnvironment& env, JsonValue args, std::shared_ptr<McpTurnScope> scope) {
    const AliveToken alive = env.aliveToken();
    const QString chat = resolveChatId(args, *scope);
    const Json* mentions = ostArgument(args, "mentions");
    // A missing argument is passed on as a null value, so normalizeMentions raises the same error
    // for it as for an empty list.
    const QList<MentionTarget> targets = normalizeMentions(mentions ? *mentions : Json());
    const std::optional<QString> text = mcp_args::optionalString(args, "text");
    auto grouping = ostChatIsGroup(env, chat, *scope);
    const bool isGroup = co_await std::move(grouping);
    ostCheckAlive(alive);
    env.replies().sendMention(chat, isGroup, targets, text);
    // Set after sendMention has returned, so an exception from that call leaves the scope
    // unmarked.
    scope->markMentionSent();
    // The names come from the normalised targets, so a person listed twice is reported once and
    // without the leading @.
    QStringList names;
    for (const MentionTarget& target : targets) names.push_back(target.display);
    co_return QStringLiteral("Sent, mentioning: ") + names.join(QStringLiteral(", ")) +
        QStringLiteral(". That message is already in the group, so do not return the body again this turn.");
}

QCoro::Task<QString> ostReactMessage(TurnEnvironment& env, JsonValue args, McpTurnScope scope) {
    const AliveToken alive = env.aliveToken();
    const QString chat = resolveChatId(args, scope);
    // The model's own message_id wins, then the message that triggered the turn. A turn with
    // neither leaves an empty id, which is refused before the group lookup starts.
    const QString messageId =
        mcp_args::optionalString(args, "message_id").value_or(scope.triggerMessageId.value_or(QString()));
    if (messageId.isEmpty())
        throw McpToolError(QStringLiteral("There is no target message to react to this turn; pass a message_id."));
    const QString emoji = mcp_args::optionalString(args, "emoji").value_or(QStringLiteral("👍"));
    auto grouping = ostChatIsGroup(env, chat, scope);
    const bool isGroup = co_await std::move(grouping);
    ostCheckAlive(alive);
    env.replies().react(chat, isGroup, emoji, messageId);
    co_return QStringLiteral("Reacted ") + emoji +
        QStringLiteral(". If there is nothing else to say, output only <ostrel:no-reply/> for this turn.");
}

/// "send_image", "send_file" and "send_voice".
QCoro::Task<QString> ostSendMedia(TurnEnvironment& env, JsonValue args, McpTurnScope scope, QString tool) {
    // There are two waits before the send, one for the file and one for the group lookup, and the
    // connection may close during either. The token is therefore checked after both.
    const AliveToken alive = env.aliveToken();
    const QString chat = resolveChatId(args, scope);
    const QString path = mcp_args::requiredString(args, "path");
    const bool voice = tool == QLatin1String("send_voice");
    // Caption and duration exclude each other by tool: a voice message drops a caption the model
    // passed, and an image or file drops a duration_ms. The dropped argument is ignored without an
    // error.
    const std::optional<QString> caption = voice ? std::nullopt : mcp_args::optionalString(args, "caption");
    const std::optional<qint64> duration = voice ? mcp_args::optionalInt(args, "duration_ms") : std::nullopt;
    // The guard is built while env is known to be usable, then handed to the reader, which applies
    // it to the path before looking at the file.
    auto reading = mcp_args::readCapped(path, toolPathGuardFor(env));
    QByteArray bytes = co_await std::move(reading);
    ostCheckAlive(alive);
    // Noted before the bytes are moved into sendMedia, since the reply text below still needs the
    // size and the moved-from array can no longer give it.
    const qint64 size = bytes.size();
    const QString fileName = mcp_args::baseName(path);
    // Used when the extension is absent or not in the table of mimeForPath. The tool name then
    // decides, so send_image with "photo.xyz" is sent as image/jpeg and send_file with the same
    // path as application/octet-stream.
    const QString fallback = voice                                ? QStringLiteral("audio/wav")
                             : tool == QLatin1String("send_image") ? QStringLiteral("image/jpeg")
                                                                   : QStringLiteral("application/octet-stream");
    const QString mime = mcp_args::mimeForPath(path, fallback);
    auto grouping = ostChatIsGroup(env, chat, scope);
    const bool isGroup = co_await std::move(grouping);
    ostCheckAlive(alive);
    auto sending = env.replies().sendMedia(std::move(bytes), chat, isGroup, fileName, mime, caption, duration);
    const UploadedMedia uploaded = co_await std::move(sending);
    if (voice) {
        // Milliseconds become seconds with one decimal: a duration_ms of 2500 is reported as
        // "2.5s". Without a duration the message is still sent, and the reply asks for one next
        // time.
        if (duration)
            co_return QStringLiteral("Sent: voice message ") + fileName + QStringLiteral(" (") +
                QString::number(double(*duration) / 1000.0, 'f', 1) + QStringLiteral("s).");
        co_return QStringLiteral("Sent: voice message ") + fileName +
            QStringLiteral(". No duration_ms was given, so the bubble will show 0 seconds — pass the duration (in "
                           "milliseconds) next time.");
    }
    const QString word = tool == QLatin1String("send_image") ? QStringLiteral("image") : QStringLiteral("file");
    // The kind comes from the upload result, not from the tool name, so the model learns what the
    // server took the file for even when that differs from the word before it.
    co_return QStringLiteral("Sent: ") + word + QLatin1Char(' ') + fileName + QStringLiteral(" (") +
        mcp_args::humanSize(size) + QStringLiteral(", the server identified it as ") + uploaded.kind +
        QStringLiteral(").");
}

// Env is not used after the wait, so no alive check is needed here. One line per conversation
// holds the id first, for use as a chat_id, as in "cnv_1  [group]  Team  ← current conversation".
QCoro::Task<QString> ostListConversations(TurnEnvironment& env, McpTurnScope scope) {
    auto listing = env.listConversations();
    const QList<AgentConversationRow> rows = co_await std::move(listing);
    if (rows.isEmpty()) co_return QStringLiteral("(no conversations)");
    QStringList lines;
    for (const AgentConversationRow& row : rows) {
        QStringList parts{row.id, QLatin1Char('[') + row.type + QLatin1Char(']'), row.displayName()};
        if (row.id == scope.chatId) parts.push_back(QStringLiteral("← current conversation"));
        lines.push_back(parts.join(QStringLiteral("  ")));
    }
    co_return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> ostListGroupMembers(TurnEnvironment& env, JsonValue args, McpTurnScope scope) {
    const QString chat = resolveChatId(args, scope);
    auto listing = env.groupMembers(chat);
    const QList<AgentGroupMember> members = co_await std::move(listing);
    if (members.isEmpty()) co_return QStringLiteral("(nobody else is in this conversation)");
    QStringList lines;
    for (const AgentGroupMember& member : members) {
        QStringList parts{member.userId, member.name};
        // A role that is absent and a role that is an empty string both leave the bracket out, so
        // no line ends in "[]".
        if (member.role && !member.role->isEmpty()) parts.push_back(QLatin1Char('[') + *member.role + QLatin1Char(']'));
        lines.push_back(parts.join(QStringLiteral("  ")));
    }
    co_return lines.join(QLatin1Char('\n'));
}

// ---- owner tools --------------------------------------------------------------------------------

QCoro::Task<QString> ostAskOwner(TurnEnvironment& env, JsonValue args, McpTurnScope scope) {
    // Question and options are fully checked before the owner is asked, so a malformed call does
    // not take up the one question that can be open at a time.
    const QString question = mcp_args::requiredString(args, "question");
    const Json* given = ostArgument(args, "options");
    QList<AskOption> options = parseAskOptions(given ? *given : Json());
    // The options are passed on and also kept, because the answer is a position in this list and
    // its label is looked up here afterwards. Their order must stay as parseAskOptions returned
    // it.
    auto asking = env.askOwnerChoice(question, options, std::move(scope));
    const AskAnswer answer = co_await std::move(asking);
    // Checked before the index, since a refused question has no answer and would otherwise be
    // reported as the owner staying silent.
    if (answer.busy)
        co_return QStringLiteral(
            "The previous question is still waiting on the owner, so this one was not sent. Ask again once the "
            "previous one has an answer — there is no need to merge two questions into one, and you may ask as many "
            "times as you like, just not two at once.");
    // A missing index and one outside the list get the same text, so the lookup below cannot run
    // past the options. With three options, the indexes 0 to 2 are accepted.
    if (!answer.index || *answer.index < 0 || *answer.index >= options.size())
        co_return QStringLiteral(
            "The owner did not answer within 90 seconds. Do not choose on their behalf — either say plainly that you "
            "are waiting on them, or do the part that does not need their call.");
    const int index = *answer.index;
    co_return QStringLiteral("The owner chose ") + ostQuoted(options.at(index).label) + QStringLiteral(" (option ") +
        QString::number(index + 1) + QStringLiteral("). Go with that.");
}

// Answers with JSON text, not a sentence, and a denial is a normal result instead of an exception.
// The caller tells the two apart by the behavior field.
QCoro::Task<QString> ostOwnerPermission(TurnEnvironment& env, JsonValue args, McpTurnScope scope) {
    const QString toolName = mcp_args::requiredString(args, "tool_name");
    const Json* given = ostArgument(args, "input");
    // Anything but an object becomes an empty one, so the question to the owner and an allowed
    // answer have an object to carry. This is a copy, which stays valid through the wait.
    const Json input = given && given->is_object() ? *given : Json::object();
    auto asking = env.askOwnerPermission(JsonValue(input), std::move(scope), toolName);
    const AskDecision decision = co_await std::move(asking);
    Json answer = Json::object();
    if (decision.allowed) {
        answer["behavior"] = "allow";
        // The input goes back exactly as it was received; the owner's approval does not alter the
        // arguments.
        answer["updatedInput"] = input;
    } else {
        answer["behavior"] = "deny";
        answer["message"] = decision.message;
    }
    co_return dumpJsonString(answer);
}

// All three outcomes return text, so a failed login is no tool error. The wording carries the next
// step, because the model has nothing else to go by when it decides whether to continue.
QCoro::Task<QString> ostGlimletLogin(TurnEnvironment& env) {
    auto loggingIn = env.glimletLogin();
    const GlimletLoginResult result = co_await std::move(loggingIn);
    switch (result.outcome) {
    case GlimletLoginOutcome::ok:
        co_return QStringLiteral(
            "glimlet is logged in and the CLI is ready. Now follow the `ostrel-glimlet` skill: first get your service "
            "running locally (**it must outlive this turn**, or it dies when the turn ends) → `glimlet app create` → "
            "`glimlet tunnel bind <app id> http://127.0.0.1:<port>` → a long-running `glimlet agent` (also "
            "detached) → confirm the public address really opens → and only then `register_app`.");
    case GlimletLoginOutcome::cliMissing:
        co_return QStringLiteral(
            "The `glimlet` CLI is neither available nor installable on this machine, so **this environment cannot "
            "host a glimlet right now**. Just tell the user that plainly — it is not your mistake: a glimlet means "
            "pushing a service running on this machine out through a tunnel, which needs the platform CLI, and that "
            "CLI is not on PATH and could not be installed automatically (no network, or no build for this "
            "platform/architecture).\n\n**Do not route around it**: do not pass off a local path to an HTML file as "
            "the deliverable, do not `register_app` an address you are not actually serving, and do not substitute "
            "some other tunnel or image host — none of those is a glimlet, and the owner would tap into an entry "
            "that does not open. You can of course still build the page and keep it in the project; it is the "
            "hosting step that cannot be delivered.");
    // Leaves the switch for the shared ending below, which adds the detail. The other two outcomes
    // return from inside the switch.
    case GlimletLoginOutcome::failed:
        break;
    }
    const QString detail = result.detail.trimmed();
    // A detail made up of blanks counts as none, which keeps a stray colon out of the sentence.
    co_return QStringLiteral("glimlet login failed") + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail) +
        QStringLiteral(". **Do not go any further without a login** — every later `glimlet` command will fail. Tell "
                       "the user plainly that this step did not pass, and do not retry it a second time.");
}

QCoro::Task<QString> ostReadPage(JsonValue args, std::shared_ptr<TurnPageReader> reader) {
    const QStringList urls = readPageUrls(args);
    if (urls.isEmpty()) throw McpToolError(QStringLiteral("Give me at least one http/https address to read."));
    if (urls.size() > kMaxPageReads)
        throw McpToolError(QStringLiteral("That is %1 pages at once; I read at most %2 in one go. Pick the %2 that "
                                          "matter most and ask again for the rest if you still need them.")
                               .arg(urls.size())
                               .arg(kMaxPageReads));
    // A turn without a reader gets the one that refuses all addresses, so the call below needs no
    // null check and the model sees an ordinary failed page.
    if (!reader) reader = makeClosedPageReader();
    auto reading = reader->readAll(urls);
    co_return co_await std::move(reading);
}

// ---- schedule tools -----------------------------------------------------------------------------

QString ostEntryNextLabel(const ScheduleEntry& entry, const QDateTime& next, const QDateTime& now, bool capital) {
    const bool once = entry.repeat == ScheduleRepeat::once;
    const QString word = once ? (capital ? QStringLiteral("Fires") : QStringLiteral("fires"))
                              : (capital ? QStringLiteral("Next") : QStringLiteral("next"));
    return word + QLatin1Char(' ') + scheduleWhenLabel(next, now);
}

// Checks the whole request first, then reads the schedule, adds the entry and writes the result
// back as one text. An error thrown before the write leaves the stored schedule as it was.
QCoro::Task<QString> ostScheduleAdd(TurnEnvironment& env, JsonValue args) {
    const AliveToken alive = env.aliveToken();
    const int minuteOfDay = parseClockTime(mcp_args::requiredString(args, "time"));
    const QString repeatWord = mcp_args::requiredString(args, "repeat");
    const std::optional<ScheduleRepeat> repeat = repeatFromArgument(repeatWord);
    if (!repeat)
        throw McpToolError(QStringLiteral("Unknown repeat ") + ostQuoted(repeatWord) +
                           QStringLiteral(". It must be one of once / daily / weekdays / weekends / mon…sun."));
    const QString what = mcp_args::requiredString(args, "what");
    std::optional<QDate> date;
    if (const std::optional<QString> given = mcp_args::optionalString(args, "date")) date = parseScheduleDate(*given);
    // One reading of the clock serves the past check, the error texts and the final label, so they
    // cannot disagree if midnight passes during the waits.
    const QDateTime now = scheduleLocalNow(env.clock());
    // The error includes the current time so that the model can work out a word such as "tomorrow"
    // and call again with a date.
    if (*repeat == ScheduleRepeat::once && !date)
        throw McpToolError(QStringLiteral("A `once` task needs a `date` (YYYY-MM-DD). It is ") + ostStamp(now) +
                           QStringLiteral(" now — work the day out from that and call again."));
    if (*repeat != ScheduleRepeat::once && date)
        throw McpToolError(QStringLiteral("Only `once` takes a `date` — `") + repeatLabel(*repeat) +
                           QStringLiteral("` repeats, so it has no single day. Either drop the date or set repeat to "
                                          "`once`."));
    ScheduleEntry entry;
    entry.minuteOfDay = minuteOfDay;
    entry.repeat = *repeat;
    entry.what = what;
    entry.date = date;
    // Empty when no run lies ahead. For a one-off that means its moment has gone by, which is
    // refused below; the same test in ostScheduleList sorts such entries into the finished group.
    const std::optional<QDateTime> next = entry.nextRunAfter(now);
    if (*repeat == ScheduleRepeat::once && !next)
        throw McpToolError(entry.dateLabel().value_or(QString()) + QLatin1Char(' ') + entry.timeLabel() +
                           QStringLiteral(" is already in the past (it is ") + ostStamp(now) +
                           QStringLiteral(" now). A one-off set in the past never fires. Work the time out again."));
    auto reading = env.readSchedule();
    const AgentSchedule schedule = co_await std::move(reading);
    ostCheckAlive(alive);
    // Counts all stored entries, including one-offs whose time is over but which have not
    // disappeared yet.
    if (schedule.entries.size() >= kMaxScheduleEntries)
        throw McpToolError(QStringLiteral("Your scheduled tasks are full (20). Run `schedule_list`, drop one you no "
                                          "longer need, then add this."));
    // The new schedule is built from the one read above and replaces the stored text in full, so
    // both steps must work on the same reading.
    auto writing = env.writeSchedule(schedule.add(entry).render());
    co_await std::move(writing);
    QString text = QStringLiteral("Set: ") + scheduleEntryLabel(entry) + QLatin1Char('.');
    if (next) text += QLatin1Char(' ') + ostEntryNextLabel(entry, *next, now, true) + QLatin1Char('.');
    co_return text + QStringLiteral(" **Say that exact time back to the owner** so he can confirm you heard him right. "
                                    "Whatever it produces goes to his direct chat with you.");
}

QCoro::Task<QString> ostScheduleList(TurnEnvironment& env) {
    const AliveToken alive = env.aliveToken();
    auto reading = env.readSchedule();
    const AgentSchedule schedule = co_await std::move(reading);
    // The clock is reached through env below, so this tool needs the check although it sends and
    // writes nothing.
    ostCheckAlive(alive);
    if (schedule.entries.isEmpty()) co_return QStringLiteral("(nothing scheduled)");
    const QDateTime now = scheduleLocalNow(env.clock());
    QStringList upcoming;
    QStringList over;
    // Each entry goes into one of two groups, depending on whether a next run exists. File order
    // is kept inside both groups; the list is not sorted by time.
    for (const ScheduleEntry& entry : schedule.entries) {
        if (const std::optional<QDateTime> next = entry.nextRunAfter(now))
            upcoming.push_back(scheduleEntryLabel(entry) + QStringLiteral(" (") +
                               ostEntryNextLabel(entry, *next, now, false) + QLatin1Char(')'));
        else
            over.push_back(scheduleEntryLabel(entry));
    }
    // When the finished group alone has entries, this placeholder still opens the text, so the
    // model does not take the finished tasks for pending ones.
    QStringList lines = upcoming.isEmpty() ? QStringList{QStringLiteral("(nothing scheduled)")} : upcoming;
    if (!over.isEmpty()) {
        lines.push_back(QString());
        lines.push_back(QStringLiteral("Already over — these did NOT run (Ostrel was closed then) and are NOT made up "
                                       "afterwards. Do not run them now; they disappear on their own:"));
        lines.append(over);
    }
    // A finished entry ends in the task's own words, which may carry trailing blanks; the loop
    // below cuts them off.
    QString text = lines.join(QLatin1Char('\n'));
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    co_return text;
}

// Time is required, while what and date narrow the search when given. An absent what is passed to
// findOne as an empty string and an absent date as an empty optional.
QCoro::Task<QString> ostScheduleRemove(TurnEnvironment& env, JsonValue args) {
    const AliveToken alive = env.aliveToken();
    const int minuteOfDay = parseClockTime(mcp_args::requiredString(args, "time"));
    const QString what = mcp_args::optionalString(args, "what").value_or(QString());
    std::optional<QDate> date;
    if (const std::optional<QString> given = mcp_args::optionalString(args, "date")) date = parseScheduleDate(*given);
    auto reading = env.readSchedule();
    const AgentSchedule schedule = co_await std::move(reading);
    ostCheckAlive(alive);
    const std::optional<ScheduleEntry> match = schedule.findOne(date, minuteOfDay, what);
    // Nothing is written unless findOne settles on one entry. The error lists the existing tasks,
    // so the model can repeat the call with a date or wording that picks one out.
    if (!match) {
        QStringList labels;
        for (const ScheduleEntry& entry : schedule.entries) labels.push_back(scheduleEntryLabel(entry));
        throw McpToolError(QStringLiteral("No single match — nothing was removed. These exist:\n") +
                           (labels.isEmpty() ? QStringLiteral("(nothing scheduled)") : labels.join(QLatin1Char('\n'))));
    }
    // The line number belongs to the schedule read above, so the removal has to run on that same
    // object; in a fresh reading the number could point at another entry.
    auto writing = env.writeSchedule(schedule.removeAt(match->line).render());
    co_await std::move(writing);
    co_return QStringLiteral("Removed: ") + scheduleEntryLabel(*match) + QLatin1Char('.');
}

/// Every address fails the way an unreachable page does: one address alone gives the sentence,
/// several give one block per address, and with no page read the whole text is the failure. It
/// throws as it is called: its one caller awaits it inside a coroutine.
class ClosedPageReader final : public TurnPageReader {
public:
    QCoro::Task<QString> readAll(QStringList urls) override {
        const QString sentence = QStringLiteral("That page could not be opened.");
        if (urls.size() == 1) throw McpToolError(sentence);
        QStringList blocks;
        for (const QString& url : urls) blocks.push_back(QStringLiteral("URL: ") + url + QLatin1Char('\n') + sentence);
        throw McpToolError(blocks.join(QStringLiteral("\n\n---\n\n")));
    }
};

}  // namespace

// ---- argument readers ---------------------------------------------------------------------------

namespace mcp_args {

// Takes non-string values in their JSON form, so a number 5 is read as "5". Absent, null and blank
// values all raise the same error, which means callers never get an empty string.
QString requiredString(const JsonValue& arguments, const char* key) {
    const Json* value = ostArgument(arguments, key);
    const QString text = value ? ostValueText(*value).trimmed() : QString();
    if (text.isEmpty()) throw McpToolError(QStringLiteral("Missing argument ") + QLatin1String(key) + QLatin1Char('.'));
    return text;
}

// Blank text counts as not given, so a caller's value_or default also applies when the model sends
// "" or "  ". A returned string is trimmed and has at least one character.
std::optional<QString> optionalString(const JsonValue& arguments, const char* key) {
    const Json* value = ostArgument(arguments, key);
    if (!value) return std::nullopt;
    const QString text = ostValueText(*value).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Lenient about the form: 1500, 1500.4 and "1500" all give 1500. Text that is not a whole number,
// such as "1.5s", counts as not given instead of raising an error.
std::optional<qint64> optionalInt(const JsonValue& arguments, const char* key) {
    const Json* value = ostArgument(arguments, key);
    if (!value) return std::nullopt;
    if (value->is_number_integer()) return value->get<qint64>();
    if (value->is_number()) {
        const double number = value->get<double>();
        if (!std::isfinite(number)) return std::nullopt;
        // Rounds to the nearest whole number, with halves away from zero, where a plain cast would
        // cut off: 2999.7 becomes 3000, not 2999.
        return qint64(std::llround(number));
    }
    if (value->is_string()) {
        bool ok = false;
        const qint64 number = value->get<QString>().trimmed().toLongLong(&ok, 10);
        if (ok) return number;
    }
    return std::nullopt;
}

// Needs a real array: a single bare string gives an empty list and is not wrapped. Nulls and blank
// elements are skipped, so the result can be shorter than the array and positions need not match.
QStringList stringList(const JsonValue& arguments, const char* key) {
    QStringList list;
    const Json* value = ostArgument(arguments, key);
    if (!value || !value->is_array()) return list;
    for (const Json& element : *value) {
        if (element.is_null()) continue;
        const QString text = ostValueText(element).trimmed();
        if (!text.isEmpty()) list.push_back(text);
    }
    return list;
}

QString baseName(const QString& path) {
    // Splits on both kinds of slash whatever the platform, so "C:\docs\a.pdf" and "/docs/a.pdf"
    // both give "a.pdf". A trailing slash is ignored, and a path of nothing but slashes is
    // returned unchanged.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList segments = path.split(separators, Qt::SkipEmptyParts);
    return segments.isEmpty() ? path : segments.last();
}

// Uses steps of 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 5242880 gives "5.0 MB".
// Megabytes are the largest unit, so bigger sizes just show a larger number.
QString humanSize(qint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576) return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

// Judges by the extension alone and does not open the file. Keys are lower case because the
// extension is lowered before the lookup, so "A.PNG" is found as png.
QString mimeForPath(const QString& path, const QString& fallback) {
    static const QHash<QString, QString> types = {
        {QStringLiteral("png"), QStringLiteral("image/png")},        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},      {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},      {QStringLiteral("heic"), QStringLiteral("image/heic")},
        {QStringLiteral("bmp"), QStringLiteral("image/bmp")},        {QStringLiteral("svg"), QStringLiteral("image/svg+xml")},
        {QStringLiteral("wav"), QStringLiteral("audio/wav")},        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},        {QStringLiteral("aac"), QStringLiteral("audio/aac")},
        {QStringLiteral("ogg"), QStringLiteral("audio/ogg")},        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},  {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},       {QStringLiteral("md"), QStringLiteral("text/markdown")},
        {QStringLiteral("log"), QStringLiteral("text/plain")},       {QStringLiteral("json"), QStringLiteral("application/json")},
        {QStringLiteral("csv"), QStringLiteral("text/csv")},         {QStringLiteral("yaml"), QStringLiteral("text/yaml")},
        {QStringLiteral("yml"), QStringLiteral("text/yaml")},        {QStringLiteral("zip"), QStringLiteral("application/zip")},
    };
    // Looks at the whole path, so a dot in a folder name can be the one found: "my.dir/readme"
    // yields "dir/readme". That is not in the table and ends at the fallback, as an unknown
    // extension does.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return fallback;
    return types.value(path.mid(dot + 1).toLower(), fallback);
}

QCoro::Task<QByteArray> readCapped(QString path, ToolPathGuard guard) {
    // The guard comes first, so a refused path raises its error before the disk is asked about the
    // file. All later checks use the path it returned, while the error texts show the path the
    // model gave.
    const QString readable = guard ? guard(path) : path;
    const QFileInfo info(readable);
    if (!info.exists() || !info.isFile())
        throw McpToolError(QStringLiteral("No such file: ") + path +
                           QStringLiteral(". What you send must be an absolute path that really exists on this machine."));
    // Size is tested before the read, so a file over the cap is not loaded into memory. A file of
    // exactly the cap passes, and an empty one is refused as having nothing to send.
    const qint64 size = info.size();
    if (size == 0) throw McpToolError(QStringLiteral("This file is empty: ") + path + QLatin1Char('.'));
    if (size > kMaxToolFileBytes)
        throw McpToolError(QStringLiteral("This file is ") + humanSize(size) + QStringLiteral(", over the ") +
                           humanSize(kMaxToolFileBytes) + QStringLiteral(" cap, so it cannot be sent."));
    // Up to 100 MiB: read off the event loop so other chats and tool calls go on meanwhile.
    QFuture<ReadFile> reading = QtConcurrent::run(&ostReadWholeFile, readable);
    ReadFile read = co_await reading;
    if (read.error) throw McpToolError(QStringLiteral("Could not read ") + path + QStringLiteral(": ") + *read.error);
    co_return std::move(read.bytes);
}

}  // namespace mcp_args

// ---- shared readers -----------------------------------------------------------------------------

QString resolveChatId(const JsonValue& arguments, const McpTurnScope& scope) {
    // Without a chat_id the turn's own chat is the target. A given id is judged by its prefix
    // alone, and whether such a conversation exists is not checked here.
    const std::optional<QString> given = mcp_args::optionalString(arguments, "chat_id");
    if (!given) return scope.chatId;
    // Handled apart from other bad ids because the mistake is a likely one, and the message tells
    // the model how to get from a person to the conversation.
    if (given->startsWith(QLatin1String("usr_")))
        throw McpToolError(QStringLiteral(
            "The destination must be a cnv_ conversation id, not a user id. Use list_conversations to find your "
            "conversation with this person, then use its chat_id."));
    if (given->startsWith(QLatin1String("cnv_"))) return *given;
    throw McpToolError(QStringLiteral("Unrecognised chat_id: ") + *given +
                       QStringLiteral(". It should be a cnv_ conversation id (list_conversations has them)."));
}

// Gives targets in the order listed, with a trimmed user id and a shown name that is not empty.
// One bad element rejects the whole list, so no message goes out with part of its mentions.
QList<MentionTarget> normalizeMentions(const Json& value) {
    if (!value.is_array() || value.empty())
        throw McpToolError(
            QStringLiteral("Give at least one mention target (use list_group_members to get a user_id first)."));
    QList<MentionTarget> targets;
    QSet<QString> taken;
    // The second key is tried when the first is absent or blank, so both "user_id" and "userId"
    // work, and "name" can stand in for "display".
    const auto textAt = [](const Json& element, const char* key, const char* fallbackKey) {
        QString text = jsonString(element, key).trimmed();
        if (text.isEmpty()) text = jsonString(element, fallbackKey).trimmed();
        return text;
    };
    for (size_t i = 0; i < value.size(); ++i) {
        const Json& element = value[i];
        // Counted from zero, as the model wrote the array: an error in the second element names
        // mentions[1].
        const QString index = QString::number(i);
        if (!element.is_object()) throw McpToolError(QStringLiteral("mentions[") + index + QStringLiteral("] is not an object."));
        const QString userId = textAt(element, "user_id", "userId");
        if (userId.isEmpty()) throw McpToolError(QStringLiteral("mentions[") + index + QStringLiteral("] is missing user_id."));
        // The first entry for a user wins. Because this comes before the name check, a repeated id
        // without a display name is skipped and raises no error.
        if (taken.contains(userId)) continue;
        QString display = textAt(element, "display", "name");
        // Takes off one leading @, so "@Ana" and "Ana" give the same target. A display of just "@"
        // becomes empty and is refused below.
        if (display.startsWith(QLatin1Char('@'))) display = display.mid(1);
        if (display.isEmpty())
            throw McpToolError(QStringLiteral("mentions[") + index + QStringLiteral("] is missing display (the shown name)."));
        taken.insert(userId);
        targets.push_back(MentionTarget{userId, display});
    }
    return targets;
}

// Estimates how much room a label takes in a button by counting wide characters as two columns and
// others as one. "确认 OK" gives 2 + 2 + 1 + 1 + 1 = 7.
int askLabelDisplayWidth(const QString& text) {
    static constexpr std::pair<char32_t, char32_t> wide[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xAC00, 0xD7A3},
        {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},   {0x1F000, 0x1FAFF}, {0x20000, 0x3FFFD},
    };
    int width = 0;
    // Goes by whole code points, because QString stores characters above 0xFFFF as two units.
    // Counted by unit, neither half of an emoji would fall into the ranges near 0x1F000.
    for (const char32_t codePoint : text.toUcs4()) {
        bool isWide = false;
        for (const auto& [first, last] : wide) isWide = isWide || (codePoint >= first && codePoint <= last);
        width += isWide ? 2 : 1;
    }
    return width;
}

// Checks the count first, then each label, and keeps the order, since ostAskOwner maps the owner's
// answer back by position.
QList<AskOption> parseAskOptions(const Json& value) {
    if (!value.is_array() || value.empty()) throw McpToolError(QStringLiteral("options needs at least 2 entries."));
    if (value.size() == 1) throw McpToolError(QStringLiteral("With only one option there is nothing to ask; just do it."));
    if (value.size() > size_t(kMaxAskOptions))
        throw McpToolError(QStringLiteral("At most %1 options are allowed and you gave %2 — this card is one decision, "
                                          "not a picker. Split it into two questions, or just send a list message and "
                                          "let the owner reply with a number.")
                               .arg(kMaxAskOptions)
                               .arg(value.size()));
    QList<AskOption> options;
    for (const Json& element : value) {
        QString label;
        // An option may be an object with a label or a bare value, so "Yes" and {"label": "Yes"}
        // mean the same. A null option or a missing label stays empty and is refused below.
        if (element.is_object()) {
            const auto found = element.find("label");
            if (found != element.end() && !found->is_null()) label = ostValueText(*found);
        } else if (!element.is_null()) {
            label = ostValueText(element);
        }
        label = label.trimmed();
        if (label.isEmpty()) throw McpToolError(QStringLiteral("Every option needs a label."));
        if (askLabelDisplayWidth(label) > kMaxAskLabelWidth)
            throw McpToolError(QStringLiteral("The option ") + ostQuoted(label) +
                               QStringLiteral(" is too long to fit in a button — keep each one within about six CJK "
                                              "characters or twelve Latin characters."));
        // A bare value has no place for the flag, so it counts as not dangerous.
        const bool danger = element.is_object() && jsonBool(element, "danger");
        options.push_back(AskOption{label, danger});
    }
    return options;
}

// Returns minutes since midnight, from 0 to 1439: "18:30" gives 18 * 60 + 30 = 1110. One-digit
// parts are accepted, so "9:5" means 09:05 and gives 545.
int parseClockTime(const QString& text) {
    // Takes the full-width colon too, and blanks around either one, as text typed with a CJK input
    // method often has them.
    static const QRegularExpression clock(QStringLiteral("^(\\d{1,2})\\s*[:：]\\s*(\\d{1,2})$"));
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch match = clock.match(trimmed);
    if (!match.hasMatch())
        throw McpToolError(QStringLiteral("A time is written as 24-hour HH:MM (e.g. 09:00 / 18:30); got ") +
                           ostQuoted(text) + QLatin1Char('.'));
    const int hour = match.captured(1).toInt();
    const int minute = match.captured(2).toInt();
    // The pattern limits the number of digits, not their value: "24:00" and "12:75" match it and
    // are refused here.
    if (hour > 23 || minute > 59) throw McpToolError(QStringLiteral("Time out of range: ") + ostQuoted(text) + QLatin1Char('.'));
    return hour * 60 + minute;
}

QDate parseScheduleDate(const QString& text) {
    // The text must already be trimmed, since the anchors leave no room for blanks; the callers
    // here get theirs from optionalString, which trims. Month and day may have one digit.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        throw McpToolError(QStringLiteral("A date is written YYYY-MM-DD (e.g. 2026-08-12); got ") + ostQuoted(text) +
                           QLatin1Char('.'));
    const int year = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    const QDate date(year, month, day);
    // The pattern lets days through that no calendar has. "2026-02-30" matches it but makes an
    // invalid QDate, so it is refused here and not shifted into March.
    if (!date.isValid() || date.month() != month || date.day() != day)
        throw McpToolError(QStringLiteral("There is no such day as ") + ostQuoted(text) + QStringLiteral(" on the calendar."));
    return date;
}

// Compares calendar dates, not hours apart: at 23:50, a run at 00:10 is "tomorrow 00:10" although
// it is twenty minutes away. From the day after tomorrow on, the full stamp is used.
QString scheduleWhenLabel(const QDateTime& moment, const QDateTime& now) {
    const QString clock = ostPadded(moment.time().hour(), 2) + QLatin1Char(':') + ostPadded(moment.time().minute(), 2);
    if (moment.date() == now.date()) return QStringLiteral("today ") + clock;
    if (moment.date() == now.date().addDays(1)) return QStringLiteral("tomorrow ") + clock;
    return ostStamp(moment);
}

// Puts the date first when the entry has one, then time, repeat and task. The add, list and remove
// tools share this form, so the model meets a task under the same words in their replies.
QString scheduleEntryLabel(const ScheduleEntry& entry) {
    QString label;
    if (const std::optional<QString> date = entry.dateLabel()) label = *date + QLatin1Char(' ');
    return label + entry.timeLabel() + QLatin1Char(' ') + repeatLabel(entry.repeat) + QStringLiteral(" · ") + entry.what;
}

// For a host that is not an API model host the guard is empty, and readCapped then takes the path
// as given. Otherwise the guard resolves paths through a toolset made from the agent's project
// folder and inbox.
ToolPathGuard toolPathGuardFor(TurnEnvironment& env) {
    if (!env.host().isApiModelHost()) return {};
    const LocalAgentBinding& binding = env.binding();
    std::optional<QString> inbox;
    try {
        inbox = InboundMediaStore::inboxPathFor(binding.userId);
    } catch (const AppException&) {
        // An agent without a usable user id has no inbox: only its project is readable.
    }
    // Held by a shared pointer that the lambda captures, because the guard is used inside
    // coroutines after this function has returned. Copies of the guard share the one toolset.
    const auto toolset = std::make_shared<ApiAgentToolset>(binding.workdir, inbox);
    return [toolset](const QString& path) {
        try {
            return toolset->resolveReadable(path);
        } catch (const AgentToolFailure& refused) {
            // Translated so that a refused path reaches the model as a tool error, like the other
            // failures of readCapped.
            throw McpToolError(refused.message());
        }
    };
}

std::shared_ptr<TurnPageReader> makeClosedPageReader() { return std::make_shared<ClosedPageReader>(); }

// Entry point for a tool call. It awaits the chosen tool, so results and exceptions pass through
// unchanged. Env is held by reference throughout, while the call is taken by value and lives in
// the coroutine frame across the waits.
QCoro::Task<QString> runOstrelTool(TurnEnvironment& env, TurnToolCall call) {
    const QString tool = call.toolName;
    // Arguments that are not an object are replaced by an empty one, so a tool with required
    // arguments answers with its usual "Missing argument" text.
    const JsonValue args = call.arguments.isObject() ? call.arguments : JsonValue::object();
    // A call without a scope gets a default one, so the tools below can dereference it without a
    // null check.
    const std::shared_ptr<McpTurnScope> scope = call.scope ? call.scope : std::make_shared<McpTurnScope>();
    if (tool == QLatin1String("send_message")) {
        auto running = ostSendMessage(env, args, *scope);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("mention_message")) {
        // Passes the shared pointer itself; the branches that write *scope hand over a copy taken
        // at this moment.
        auto running = ostMentionMessage(env, args, scope);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("react_message")) {
        auto running = ostReactMessage(env, args, *scope);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("send_image") || tool == QLatin1String("send_file") || tool == QLatin1String("send_voice")) {
        auto running = ostSendMedia(env, args, *scope, tool);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("list_conversations")) {
        auto running = ostListConversations(env, *scope);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("list_group_members")) {
        auto running = ostListGroupMembers(env, args, *scope);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("ask_owner")) {
        auto running = ostAskOwner(env, args, *scope);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("owner_permission")) {
        auto running = ostOwnerPermission(env, args, *scope);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("glimlet_login")) {
        auto running = ostGlimletLogin(env);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("read_page")) {
        auto running = ostReadPage(args, call.pageReader);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("schedule_add")) {
        auto running = ostScheduleAdd(env, args);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("schedule_list")) {
        auto running = ostScheduleList(env);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("schedule_remove")) {
        auto running = ostScheduleRemove(env, args);
        co_return co_await std::move(running);
    }
    // Reached when none of the names above matched. The social tools are asked last, and a name
    // they do not know either becomes an error that repeats it.
    if (!isSocialTool(tool)) throw McpToolError(QStringLiteral("No such tool: ") + tool);
    // The guard goes along so that the social tools can hold file paths to the same limits as the
    // media tools.
    auto running = runSocialTool(args, env.social(), tool, toolPathGuardFor(env));
    co_return co_await std::move(running);
}

}  // namespace ostrel
