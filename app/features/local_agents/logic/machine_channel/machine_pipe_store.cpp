#include "app/features/local_agents/logic/machine_channel/machine_pipe_store.h"

#include "app/core/network/secure_store/secure_store.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/core/services/local_agent/store_file.h"
#include "app/core/utils/logger.h"
#include "app/framework/async/turn_queue.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"

#include <QCoreApplication>
#include <QHash>

namespace ostrel {

/// A pipes file taken apart. (Outside the anonymous namespace: it lives in coroutine frames.)
struct MachinePipesFileContent {
    /// The file exists with text that is not a JSON object.
    bool undecodable = false;
    QMap<QString, MachinePipe> byAgentId;
    /// Some entry still carried tokens in the file.
    bool holdsTokens = false;
};

namespace {

const Logger machinePipesLog(QStringLiteral("machine_channel.pipes"));
const QString kPipesFileName = QStringLiteral("machine_channel_pipes.json");

MachinePipesFileContent readMachinePipesContent(const QByteArray& text) {
    MachinePipesFileContent content;
    if (text.trimmed().isEmpty()) return content;
    const std::optional<Json> root = parseJson(text);
    if (!root || !root->is_object()) {
        content.undecodable = true;
        return content;
    }
    const Json* pipes = jsonObject(*root, "pipes");
    if (!pipes) return content;
    for (auto it = pipes->begin(); it != pipes->end(); ++it) {
        std::optional<MachinePipe> pipe = MachinePipe::fromJson(it.value());
        if (!pipe) continue;
        if (!pipe->creds.accessToken.isEmpty() || !pipe->creds.refreshToken.isEmpty()) content.holdsTokens = true;
        content.byAgentId.insert(QString::fromStdString(it.key()), std::move(*pipe));
    }
    return content;
}

QByteArray encodeMachinePipes(const QMap<QString, MachinePipe>& byAgentId) {
    Json pipes = Json::object();
    for (auto it = byAgentId.cbegin(); it != byAgentId.cend(); ++it) pipes[it.key().toStdString()] = it->toJson();
    Json root = Json::object();
    root["version"] = 1;
    root["pipes"] = std::move(pipes);
    return dumpJsonPretty(root);
}

/// One queue per file for every pipes store of the process.
TurnQueue& machinePipesQueueFor(const QString& path) {
    static QHash<QString, std::shared_ptr<TurnQueue>> queues;
    std::shared_ptr<TurnQueue>& queue = queues[path];
    if (!queue) queue = std::make_shared<TurnQueue>(QCoreApplication::instance());
    return *queue;
}

}  // namespace

struct MachinePipeStore::State {
    QString folder;
    std::shared_ptr<SecureStore> secrets;
    /// The token values as this store last read or wrote them, by secure-store key.
    QHash<QString, QString> known;

    QString path() const { return folder + QLatin1Char('/') + kPipesFileName; }

    /// Fills the pipe's tokens from the secure store; a token the store lacks keeps the file's.
    QCoro::Task<void> readTokens(MachineChannelCreds& creds) {
        for (const bool access : {true, false}) {
            const QString key = access ? LocalAgentStore::accessTokenKey(creds.agentId)
                                       : LocalAgentStore::refreshTokenKey(creds.agentId);
            auto reading = secrets->read(key);
            const std::optional<QString> stored = co_await std::move(reading);
            if (!stored) continue;
            (access ? creds.accessToken : creds.refreshToken) = *stored;
            known.insert(key, *stored);
        }
    }

    /// Writes the pipe's tokens unless the link's renewal replaced the stored pair since this store
    /// last saw it: an older pair never goes over a newer one.
    QCoro::Task<void> writeTokens(const MachineChannelCreds& creds) {
        for (const bool access : {true, false}) {
            const QString key = access ? LocalAgentStore::accessTokenKey(creds.agentId)
                                       : LocalAgentStore::refreshTokenKey(creds.agentId);
            const QString& value = access ? creds.accessToken : creds.refreshToken;
            if (value.isEmpty()) continue;
            auto reading = secrets->read(key);
            const std::optional<QString> stored = co_await std::move(reading);
            if (stored == value) {
                known.insert(key, value);
                continue;
            }
            const auto seen = known.constFind(key);
            if (stored && (seen == known.cend() || *seen != *stored)) continue;
            auto writing = secrets->write(key, value);
            co_await std::move(writing);
            known.insert(key, value);
        }
    }

    /// Inside the file's turn.
    QCoro::Task<void> rewrite(QMap<QString, MachinePipe> all, bool undecodable) {
        if (undecodable && !setAsideUndecodableFile(path()))
            throw AppException(QStringLiteral("cannot set aside the unparsable ") + path());
        try {
            for (const MachinePipe& pipe : std::as_const(all)) {
                auto writing = writeTokens(pipe.creds);
                co_await std::move(writing);
            }
        } catch (const SecureStoreException& error) {
            throw AppException(QStringLiteral("the secure store did not take the pipes' tokens (%1); nothing was saved")
                                   .arg(error.message()));
        }
        QString error;
        if (!ensurePrivateDir(folder) || !writeFileAtomically(path(), encodeMachinePipes(all), &error, 0600))
            throw AppException(QStringLiteral("cannot save the pipes: ") + error);
    }
};

MachinePipeStore::MachinePipeStore(const QString& folder, std::shared_ptr<SecureStore> secrets)
    : m_state(std::make_shared<State>()) {
    m_state->folder = folder;
    m_state->secrets = std::move(secrets);
}

QString MachinePipeStore::path() const { return m_state->path(); }

QCoro::Task<QMap<QString, MachinePipe>> MachinePipeStore::loadAll() {
    const std::shared_ptr<State> state = m_state;
    TurnQueue& queue = machinePipesQueueFor(state->path());
    auto waiting = queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(queue);
    const std::optional<QByteArray> text = readStoreFile(state->path());
    if (!text) co_return QMap<QString, MachinePipe>();
    MachinePipesFileContent content = readMachinePipesContent(*text);
    if (content.undecodable) {
        machinePipesLog.w(QStringLiteral("%1 does not parse; it reads as empty").arg(state->path()));
        co_return QMap<QString, MachinePipe>();
    }
    try {
        for (auto it = content.byAgentId.begin(); it != content.byAgentId.end(); ++it) {
            auto reading = state->readTokens(it->creds);
            co_await std::move(reading);
        }
        if (content.holdsTokens) {
            auto rewriting = state->rewrite(content.byAgentId, false);
            co_await std::move(rewriting);
            machinePipesLog.w(QStringLiteral("moved the tokens of %1 to the secure store").arg(state->path()));
        }
    } catch (const std::exception&) {
        machinePipesLog.w(QStringLiteral("the pipes' tokens were not all read"), std::current_exception());
    }
    co_return content.byAgentId;
}

QCoro::Task<void> MachinePipeStore::saveAll(QMap<QString, MachinePipe> pipes) {
    const std::shared_ptr<State> state = m_state;
    TurnQueue& queue = machinePipesQueueFor(state->path());
    auto waiting = queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(queue);
    const std::optional<QByteArray> text = readStoreFile(state->path());
    const bool undecodable = text && readMachinePipesContent(*text).undecodable;
    auto rewriting = state->rewrite(std::move(pipes), undecodable);
    co_await std::move(rewriting);
}

QCoro::Task<void> MachinePipeStore::saveOne(MachinePipe pipe) {
    const std::shared_ptr<State> state = m_state;
    TurnQueue& queue = machinePipesQueueFor(state->path());
    auto waiting = queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(queue);
    const std::optional<QByteArray> text = readStoreFile(state->path());
    if (!text) throw AppException(QStringLiteral("cannot read ") + state->path());
    MachinePipesFileContent content = readMachinePipesContent(*text);
    const QString agentId = pipe.creds.agentId;
    content.byAgentId.insert(agentId, std::move(pipe));
    auto rewriting = state->rewrite(std::move(content.byAgentId), content.undecodable);
    co_await std::move(rewriting);
}

QCoro::Task<void> MachinePipeStore::remove(QString agentId) {
    const std::shared_ptr<State> state = m_state;
    TurnQueue& queue = machinePipesQueueFor(state->path());
    auto waiting = queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(queue);
    const std::optional<QByteArray> text = readStoreFile(state->path());
    if (!text) throw AppException(QStringLiteral("cannot read ") + state->path());
    MachinePipesFileContent content = readMachinePipesContent(*text);
    if (content.byAgentId.remove(agentId) == 0) co_return;
    auto rewriting = state->rewrite(std::move(content.byAgentId), content.undecodable);
    co_await std::move(rewriting);
}

}  // namespace ostrel
