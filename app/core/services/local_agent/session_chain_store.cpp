/*
 * Holds the session chains of a JSON file in memory and removes an agent's table on request. The
 * first purge loads the file; later ones work on the loaded list and write it out whole. Removal
 * happens at once, while the writes wait for their turn in a queue, so memory may be ahead of the
 * file for a while.
 */
#include "app/core/services/local_agent/session_chain_store.h"

#include "app/core/services/local_agent/store_file.h"
#include "app/framework/async/turn_queue.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"
#include "app/framework/paths/app_paths.h"

#include <QDebug>
#include <QObject>
#include <optional>

namespace ostrel {

// Shared with running purges: each holds its own pointer, so the queue and the chains outlive the
// store until the purge is done.
struct SessionChainStore::State {
    QString path;
    // Must stand before `queue`, which is given its address and is destroyed first.
    QObject context;
    TurnQueue queue{&context};
    std::optional<SessionChains> chains;
};

SessionChainStore::SessionChainStore(QString path) : m_state(std::make_shared<State>()) {
    m_state->path =
        path.isEmpty() ? AppPaths::supportDir() + QStringLiteral("/local_agent_sessions.json") : std::move(path);
}

SessionChainStore::~SessionChainStore() = default;

QString SessionChainStore::path() const { return m_state->path; }

// If two chains carry the same agent id, the later one replaces the earlier in the object.
QByteArray SessionChainStore::encode(const SessionChains& chains) {
    Json object = Json::object();
    for (const SessionChain& chain : chains) {
        Json table = Json::object();
        for (const auto& [key, value] : chain.entries) table[key.toStdString()] = value;
        object[chain.agentId.toStdString()] = std::move(table);
    }
    Json root = Json::object();
    root["version"] = 1;
    root["chains"] = std::move(object);
    return dumpJson(root);
}

SessionChains SessionChainStore::decode(const QByteArray& text) {
    SessionChains chains;
    if (text.trimmed().isEmpty()) return chains;
    const std::optional<Json> root = parseJson(text);
    const Json* object = root && root->is_object() ? jsonObject(*root, "chains") : nullptr;
    if (!object) return chains;
    for (const auto& [agentId, table] : object->items()) {
        if (agentId.empty() || !table.is_object()) continue;
        SessionChain chain{QString::fromStdString(agentId), {}};
        for (const auto& [key, value] : table.items()) {
            // Skipping empty keys and values keeps the rule of SessionChain. What is skipped here
            // is also absent from the file after the next rewrite.
            if (key.empty() || !value.is_string() || value.get_ref<const std::string&>().empty()) continue;
            chain.entries.push_back({QString::fromStdString(key), QString::fromStdString(value.get<std::string>())});
        }
        if (!chain.entries.isEmpty()) chains.push_back(std::move(chain));
    }
    return chains;
}

QCoro::Task<void> SessionChainStore::purge(QString agentId) {
    const std::shared_ptr<State> state = m_state;
    // The file is small and read once per store, at once: concurrent first uses see one load.
    if (!state->chains) {
        const std::optional<QByteArray> text = readStoreFile(state->path);
        state->chains = text ? decode(*text) : SessionChains();
    }
    const qsizetype removed =
        state->chains->removeIf([&agentId](const SessionChain& chain) { return chain.agentId == agentId; });
    // Also the way out when the file could not be read: the list is then empty, and the file is
    // left alone.
    if (removed == 0) co_return;

    auto waiting = state->queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(state->queue);
    QString error;
    // Encoded only now that the turn has come, so the write holds each removal made during the
    // wait.
    if (!writeFileAtomically(state->path, encode(*state->chains), &error))
        qWarning().noquote() << QStringLiteral("session chains not written: ") + error;
}

}  // namespace ostrel
