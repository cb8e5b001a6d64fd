#include "app/features/local_agents/logic/machine_channel/machine_channel_store.h"

#include "app/core/network/secure_store/secure_store.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/core/services/local_agent/store_file.h"
#include "app/core/utils/logger.h"
#include "app/framework/async/turn_queue.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>
#include <algorithm>

namespace ostrel {

/// A credentials file taken apart. (Outside the anonymous namespace: it lives in coroutine frames.)
struct MachineCredsFileContent {
    /// The file exists with text that is not a JSON object.
    bool undecodable = false;
    QHash<QString, MachineChannelCreds> byLabel;
    /// Some entry still carried tokens in the file.
    bool holdsTokens = false;
};

namespace {

const Logger machineCredsLog(QStringLiteral("machine_channel.creds"));

MachineCredsFileContent readMachineCredsContent(const QByteArray& text) {
    MachineCredsFileContent content;
    if (text.trimmed().isEmpty()) return content;
    const std::optional<Json> root = parseJson(text);
    if (!root || !root->is_object()) {
        content.undecodable = true;
        return content;
    }
    const auto take = [&content](const QString& label, const Json& entry) {
        std::optional<MachineChannelCreds> creds = MachineChannelCreds::fromJson(entry);
        if (!creds) return;
        if (!creds->accessToken.isEmpty() || !creds->refreshToken.isEmpty()) content.holdsTokens = true;
        content.byLabel.insert(label, std::move(*creds));
    };
    if (const Json* agents = jsonObject(*root, "agents")) {
        for (auto it = agents->begin(); it != agents->end(); ++it) take(QString::fromStdString(it.key()), it.value());
    } else if (const Json* single = jsonObject(*root, "creds")) {
        take(QString(), *single);
    }
    return content;
}

QByteArray encodeMachineCreds(const QHash<QString, MachineChannelCreds>& byLabel) {
    QStringList labels = byLabel.keys();
    std::sort(labels.begin(), labels.end());
    Json agents = Json::object();
    for (const QString& label : labels) agents[label.toStdString()] = byLabel.value(label).toJson();
    Json root = Json::object();
    root["version"] = 2;
    root["agents"] = std::move(agents);
    return dumpJsonPretty(root);
}

/// One queue per file for every store of the process.
TurnQueue& machineCredsQueueFor(const QString& path) {
    static QHash<QString, std::shared_ptr<TurnQueue>> queues;
    std::shared_ptr<TurnQueue>& queue = queues[path];
    if (!queue) queue = std::make_shared<TurnQueue>(QCoreApplication::instance());
    return *queue;
}

}  // namespace

struct MachineChannelStore::State {
    QString folder;
    std::shared_ptr<SecureStore> secrets;
    /// The token values as this store last read or wrote them, by secure-store key.
    QHash<QString, QString> known;

    QString path() const { return folder + QLatin1Char('/') + fileName; }

    /// Fills the tokens of `creds` from the secure store; a token the store lacks keeps the file's.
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

    /// Writes the caller's tokens, unless another holder of the account (the shared refresher, a
    /// local agent bound to it) replaced the stored pair since this store last saw it: an older
    /// pair never goes over a newer one.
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
    QCoro::Task<void> rewrite(QHash<QString, MachineChannelCreds> all, bool undecodable) {
        if (undecodable && !setAsideUndecodableFile(path()))
            throw AppException(QStringLiteral("cannot set aside the unparsable ") + path());
        try {
            for (const MachineChannelCreds& creds : std::as_const(all)) {
                auto writing = writeTokens(creds);
                co_await std::move(writing);
            }
        } catch (const SecureStoreException& error) {
            throw AppException(
                QStringLiteral("the secure store did not take the machine channel's tokens (%1); nothing was saved")
                    .arg(error.message()));
        }
        QString error;
        if (!ensurePrivateDir(folder) || !writeFileAtomically(path(), encodeMachineCreds(all), &error, 0600))
            throw AppException(QStringLiteral("cannot save the machine channel credentials: ") + error);
    }
};

MachineChannelStore::MachineChannelStore(QString folder, std::shared_ptr<SecureStore> secrets)
    : m_state(std::make_shared<State>()) {
    m_state->folder = std::move(folder);
    m_state->secrets = std::move(secrets);
}

QString MachineChannelStore::path() const { return m_state->path(); }

QCoro::Task<QHash<QString, MachineChannelCreds>> MachineChannelStore::loadAll() {
    const std::shared_ptr<State> state = m_state;
    TurnQueue& queue = machineCredsQueueFor(state->path());
    auto waiting = queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(queue);
    const std::optional<QByteArray> text = readStoreFile(state->path());
    if (!text) co_return QHash<QString, MachineChannelCreds>();
    MachineCredsFileContent content = readMachineCredsContent(*text);
    if (content.undecodable) {
        machineCredsLog.w(QStringLiteral("%1 does not parse; it reads as empty").arg(state->path()));
        co_return QHash<QString, MachineChannelCreds>();
    }
    try {
        for (auto it = content.byLabel.begin(); it != content.byLabel.end(); ++it) {
            auto reading = state->readTokens(it.value());
            co_await std::move(reading);
        }
        if (content.holdsTokens) {
            // Moved once: the pairs go to the secure store, and the file keeps no secret.
            auto rewriting = state->rewrite(content.byLabel, false);
            co_await std::move(rewriting);
            machineCredsLog.w(QStringLiteral("moved the tokens of %1 to the secure store").arg(state->path()));
        }
    } catch (const std::exception&) {
        machineCredsLog.w(QStringLiteral("the tokens of the machine channel's labels were not all read"),
                          std::current_exception());
    }
    co_return content.byLabel;
}

QCoro::Task<void> MachineChannelStore::saveAll(QHash<QString, MachineChannelCreds> all) {
    const std::shared_ptr<State> state = m_state;
    TurnQueue& queue = machineCredsQueueFor(state->path());
    auto waiting = queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(queue);
    const std::optional<QByteArray> text = readStoreFile(state->path());
    const bool undecodable = text && readMachineCredsContent(*text).undecodable;
    auto rewriting = state->rewrite(std::move(all), undecodable);
    co_await std::move(rewriting);
}

QCoro::Task<void> MachineChannelStore::saveOne(QString label, MachineChannelCreds creds) {
    const std::shared_ptr<State> state = m_state;
    TurnQueue& queue = machineCredsQueueFor(state->path());
    auto waiting = queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(queue);
    const std::optional<QByteArray> text = readStoreFile(state->path());
    if (!text) throw AppException(QStringLiteral("cannot read ") + state->path());
    MachineCredsFileContent content = readMachineCredsContent(*text);
    content.byLabel.insert(label, std::move(creds));
    auto rewriting = state->rewrite(std::move(content.byLabel), content.undecodable);
    co_await std::move(rewriting);
}

}  // namespace ostrel
