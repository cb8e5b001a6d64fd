/*
 * Keeps the list of accepted but unfinished messages in one JSON file, with no copy in memory:
 * each change reads the whole file, edits the list and writes it back. A message normally enters
 * through queue() or begin(), turns from queued to running in begin(), and leaves through end().
 * The take functions remove entries and hand them to the caller, who has to pass them to keep() if
 * they should survive. An entry is identified by agent, chat and message id together.
 */
#include "app/features/local_agents/logic/channel/running_turns_record.h"

#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"
#include "app/framework/logging/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace ostrel {

namespace {

const Logger runningTurnsLog(QStringLiteral("local_agent.running_turns"));

}  // namespace

RunningTurnsRecord::RunningTurnsRecord(QString path) : m_path(std::move(path)) {}

// A file that is absent, unreadable or not the expected JSON counts as an empty record. Entries
// without an agent or chat id are skipped, and since the changing methods write back what they
// read here, the next write drops them from the file as well.
QList<RunningTurnEntry> RunningTurnsRecord::read() const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const std::optional<Json> document = parseJsonObject(file.readAll());
    const Json* turns = document ? jsonArray(*document, "turns") : nullptr;
    if (!turns) return {};
    QList<RunningTurnEntry> entries;
    for (const Json& turn : *turns) {
        if (!turn.is_object()) continue;
        RunningTurnEntry entry{.agentId = jsonString(turn, "agent_id"),
                               .chatId = jsonString(turn, "chat_id"),
                               .isGroup = jsonBool(turn, "is_group"),
                               .messageId = jsonString(turn, "message_id"),
                               .text = jsonString(turn, "text"),
                               .queued = jsonBool(turn, "queued"),
                               .stoppedAtSignOut = jsonBool(turn, "stopped_at_sign_out")};
        if (entry.agentId.isEmpty() || entry.chatId.isEmpty()) continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

void RunningTurnsRecord::write(const QList<RunningTurnEntry>& entries) const {
    // No file and an empty list read back the same, so the file exists only while something is
    // unfinished.
    if (entries.isEmpty()) {
        QFile::remove(m_path);
        return;
    }
    Json turns = Json::array();
    for (const RunningTurnEntry& entry : entries) {
        turns.push_back(Json::object({{"agent_id", entry.agentId},
                                      {"chat_id", entry.chatId},
                                      {"is_group", entry.isGroup},
                                      {"message_id", entry.messageId},
                                      {"text", entry.text},
                                      {"queued", entry.queued},
                                      {"stopped_at_sign_out", entry.stoppedAtSignOut}}));
    }
    QDir().mkpath(QFileInfo(m_path).path());
    QString error;
    // A failed write is only logged; callers get no sign of it and carry on with their turn.
    if (!writeFileAtomically(m_path, dumpJson(Json::object({{"turns", std::move(turns)}})), &error))
        runningTurnsLog.w(QStringLiteral("the running turns could not be recorded: ") + error);
}

namespace {

// Leaves out the queued flag, so callers that care about it test it themselves.
bool sameMessage(const RunningTurnEntry& a, const RunningTurnEntry& b) {
    return a.agentId == b.agentId && a.chatId == b.chatId && a.messageId == b.messageId;
}

}  // namespace

void RunningTurnsRecord::queue(const RunningTurnEntry& entry, const QString& replacedMessageId) {
    QList<RunningTurnEntry> entries = read();
    RunningTurnEntry queued = entry;
    queued.queued = true;
    if (!replacedMessageId.isEmpty()) {
        RunningTurnEntry replaced = queued;
        replaced.messageId = replacedMessageId;
        // Only a waiting entry is replaced; one already running under that id stays. With m1
        // queued, queue(m2, "m1") leaves just m2, and as both steps share one write, no crash can
        // fall between them.
        entries.removeIf([&](const RunningTurnEntry& recorded) { return recorded.queued && sameMessage(recorded, replaced); });
    }
    entries.push_back(std::move(queued));
    write(entries);
}

void RunningTurnsRecord::begin(const RunningTurnEntry& entry) {
    QList<RunningTurnEntry> entries = read();
    RunningTurnEntry running = entry;
    running.queued = false;
    const auto waiting = std::find_if(entries.begin(), entries.end(), [&](const RunningTurnEntry& recorded) {
        return recorded.queued && sameMessage(recorded, running);
    });
    // Overwriting in place keeps the entry's position in the list; a message that was never queued
    // is appended.
    if (waiting != entries.end())
        *waiting = std::move(running);
    else
        entries.push_back(std::move(running));
    write(entries);
}

void RunningTurnsRecord::stoppedAtSignOut(const QString& agentId, const QString& chatId, const QString& messageId) {
    QList<RunningTurnEntry> entries = read();
    bool changed = false;
    for (RunningTurnEntry& entry : entries) {
        if (entry.agentId != agentId || entry.chatId != chatId || entry.messageId != messageId) continue;
        entry.stoppedAtSignOut = true;
        changed = true;
    }
    if (changed) write(entries);
}

// Removes the entry whether it is queued or running. Comparing sizes spares the write when nothing
// matched.
void RunningTurnsRecord::end(const QString& agentId, const QString& chatId, const QString& messageId) {
    QList<RunningTurnEntry> entries = read();
    const qsizetype before = entries.size();
    entries.removeIf([&](const RunningTurnEntry& entry) {
        return entry.agentId == agentId && entry.chatId == chatId && entry.messageId == messageId;
    });
    if (entries.size() != before) write(entries);
}

// Takes running and queued entries alike, so it has to run before this session records turns for
// the agent, or it would take those too. The predicate also collects, which keeps the entries in
// file order.
QList<RunningTurnEntry> RunningTurnsRecord::takeLeftovers(const QString& agentId) {
    QList<RunningTurnEntry> entries = read();
    QList<RunningTurnEntry> mine;
    entries.removeIf([&](const RunningTurnEntry& entry) {
        if (entry.agentId != agentId) return false;
        mine.push_back(entry);
        return true;
    });
    if (!mine.isEmpty()) write(entries);
    return mine;
}

QList<RunningTurnEntry> RunningTurnsRecord::takeQueued(const QString& agentId) {
    QList<RunningTurnEntry> entries = read();
    QList<RunningTurnEntry> queued;
    entries.removeIf([&](const RunningTurnEntry& entry) {
        // Running turns of the agent stay recorded, for end() to remove.
        if (entry.agentId != agentId || !entry.queued) return false;
        queued.push_back(entry);
        return true;
    });
    if (!queued.isEmpty()) write(entries);
    return queued;
}

void RunningTurnsRecord::keep(const QList<RunningTurnEntry>& kept) {
    if (kept.isEmpty()) return;
    write(read() + kept);
}

QString RunningTurnsRecord::quoteOf(const QString& text) {
    const QString line = text.simplified();
    // 60 characters pass whole; 61 become 59 plus the ellipsis, 60 again.
    if (line.size() <= 60) return line;
    return line.left(59) + QChar(0x2026);
}

}  // namespace ostrel
