/*
 * Finds a session's transcript on disk and boils it down to a few figures. The folder search and
 * the parsing run on worker threads, which work on copied arguments and leave the reader's maps
 * alone. read() keeps one future per path, so callers asking for the same unchanged file await the
 * same reading. readSession() finds the file, goes through read() and stores the result under the
 * program's session id. peek() returns that stored result at once and starts a readSession() whose
 * result later calls can see.
 */
#include "app/features/local_agents/logic/machine_channel/session_stats.h"

#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrent>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

constexpr qint64 kActiveWindowMs = 10LL * 60 * 1000;

// A blank title counts as absent, so it cannot wipe out an earlier one.
std::optional<QString> nonBlankTrimmed(const Json& object, std::string_view key) {
    const std::optional<QString> text = jsonOptString(object, key);
    if (!text) return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

std::optional<QString> transcriptIn(const QString& root, const QString& fileName) {
    const QDir rootDir(root);
    if (!QFileInfo(root).isDir()) return std::nullopt;
    // Only direct subfolders are searched, hidden ones included and linked ones left out. The
    // order is unsorted, so if two folders hold the file name, the first one listed wins.
    const QStringList folders =
        rootDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted);
    for (const QString& folder : folders) {
        const QString candidate = rootDir.filePath(folder) + QLatin1Char('/') + fileName;
        if (QFileInfo(candidate).isFile()) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::chrono::milliseconds> SessionStats::elapsed() const {
    // readSessionStats sets both or neither. They follow file order, so one stamped line gives
    // zero and stamps out of order can give a negative time.
    if (!first || !last) return std::nullopt;
    return std::chrono::milliseconds(first->msecsTo(*last));
}

std::optional<QString> findClaudeTranscript(const QString& sessionId, const QProcessEnvironment& environment) {
    if (!MachineChannelWake::isResumableSessionId(sessionId)) return std::nullopt;
    const QString fileName = sessionId + QStringLiteral(".jsonl");
    // The program keeps its folder under CLAUDE_CONFIG_DIR when that is set.
    const QString configDir = environment.value(QStringLiteral("CLAUDE_CONFIG_DIR"));
    if (!configDir.isEmpty()) {
        if (auto found = transcriptIn(configDir + QStringLiteral("/projects"), fileName)) return found;
    }
    return transcriptIn(environment.value(QStringLiteral("HOME")) + QStringLiteral("/.claude/projects"), fileName);
}

SessionStats readSessionStats(const QString& path) {
    SessionStats stats;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return stats;
    std::optional<QString> autoTitle;
    std::optional<QString> customTitle;
    // The program may write one line per content block of a response, each repeating the response's
    // usage under its message id: a response counts once, with the figures of its latest line.
    QHash<QString, qint64> outputByMessage;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty()) continue;
        const std::optional<Json> parsed = parseJsonObject(line);
        // A last line caught half written fails to parse and is skipped; once it is complete, the
        // changed file is read again.
        if (!parsed) continue;
        const Json& entry = *parsed;

        const QString type = jsonString(entry, "type");
        if (type == QLatin1String("ai-title")) {
            // Later titles replace earlier ones of the same kind.
            if (auto title = nonBlankTrimmed(entry, "aiTitle")) autoTitle = std::move(title);
        } else if (type == QLatin1String("custom-title")) {
            if (auto title = nonBlankTrimmed(entry, "customTitle")) customTitle = std::move(title);
        }

        // Lines of every type count here, not just responses, so elapsed() also covers lines
        // without usage.
        if (const std::optional<QString> stamp = jsonOptString(entry, "timestamp")) {
            const QDateTime at = QDateTime::fromString(*stamp, Qt::ISODateWithMs);
            if (at.isValid()) {
                if (!stats.first) stats.first = at;
                stats.last = at;
            }
        }

        const Json* message = jsonObject(entry, "message");
        const Json* usage = message ? jsonObject(*message, "usage") : nullptr;
        if (!usage) continue;
        const qint64 output = jsonIntOr(*usage, "output_tokens", 0);
        const QString messageId = jsonString(*message, "id");
        // Without an id, repeats cannot be recognised, so each such line counts as its own turn.
        if (messageId.isEmpty()) {
            ++stats.turns;
            stats.output += output;
        } else if (auto counted = outputByMessage.find(messageId); counted != outputByMessage.end()) {
            // Only the difference is added. Lines for one id with 10 and then 25 output tokens add
            // 10 and 15: the total is 25 and turns stays at 1.
            stats.output += output - *counted;
            *counted = output;
        } else {
            ++stats.turns;
            stats.output += output;
            outputByMessage.insert(messageId, output);
        }
        // Overwritten, not summed: 100 input, 2000 cache-read and 300 cache-creation tokens give
        // 2400, whatever came before.
        stats.context = jsonIntOr(*usage, "input_tokens", 0) + jsonIntOr(*usage, "cache_read_input_tokens", 0) +
                        jsonIntOr(*usage, "cache_creation_input_tokens", 0);
    }
    // A custom title wins even when an automatic one comes later in the file.
    stats.title = customTitle ? customTitle : autoTitle;
    return stats;
}

bool isActivelyWorking(const std::optional<SessionStats>& stats, const QDateTime& now) {
    if (!stats || !stats->last) return false;
    return stats->last->msecsTo(now) <= kActiveWindowMs;
}

SessionStatsReader::SessionStatsReader(QProcessEnvironment environment) : m_environment(std::move(environment)) {}

QCoro::Task<SessionStats> SessionStatsReader::read(QString path) {
    const QFileInfo info(path);
    // A missing file gets size -1, which no real file has, so one that appears later is read
    // afresh.
    const qint64 size = info.exists() ? info.size() : -1;
    const QDateTime modified = info.lastModified();
    auto known = m_byPath.find(path);
    if (known == m_byPath.end() || known->size != size || known->modified != modified) {
        // Size and time were taken before the reading starts. If the file grows meanwhile, the
        // next call sees a different size and reads again. Callers still awaiting the replaced
        // future hold their own copy of it.
        known = m_byPath.insert(path, Reading{size, modified, QtConcurrent::run(&readSessionStats, path)});
    }
    // Copied out before the wait, because another read() may insert into the map meanwhile and
    // invalidate the iterator.
    QFuture<SessionStats> reading = known->stats;
    co_return co_await reading;
}

// The session is taken by value: peek() does not wait for this coroutine, so a reference could
// outlive the caller's object.
QCoro::Task<std::optional<SessionStats>> SessionStatsReader::readSession(PresentSession session) {
    if (!session.hostSessionId) co_return std::nullopt;
    const QString hostSessionId = *session.hostSessionId;
    QFuture<std::optional<QString>> finding = QtConcurrent::run(
        [environment = m_environment, hostSessionId] { return findClaudeTranscript(hostSessionId, environment); });
    const AliveToken alive = m_alive.token();
    const std::optional<QString> path = co_await finding;
    // The reader may be gone after the wait, so the token is tested before read() touches any
    // member.
    if (!path || !alive) co_return std::nullopt;
    auto reading = read(*path);
    SessionStats stats = co_await std::move(reading);
    // Tested again after the second wait: if the reader is gone, the figures are still returned
    // but not stored.
    if (alive) m_lastBySession.insert(hostSessionId, stats);
    co_return stats;
}

std::optional<SessionStats> SessionStatsReader::peek(const PresentSession& session) {
    if (!session.hostSessionId) return std::nullopt;
    const auto last = m_lastBySession.constFind(*session.hostSessionId);
    std::optional<SessionStats> known;
    // Copied before the new reading starts, since its insert into the same map could invalidate
    // the iterator.
    if (last != m_lastBySession.cend()) known = *last;
    fireAndForget(readSession(session), QStringLiteral("session-stats"));
    return known;
}

}  // namespace ostrel
