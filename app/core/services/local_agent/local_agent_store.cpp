/*
 * Keeps local agents in a JSON file and their tokens in the secure store, joining the two on load
 * and splitting them again on save. The file's text goes through readBindingsContent, which
 * separates entries that load from those carried along as raw JSON, and encodeBindingsWith puts
 * both back together. Each store remembers the tokens it last read or wrote, so a save writes only
 * those that differ. save and deleteAll wait for a turn in one shared queue, then change the
 * secure store first and the file last, so a refused token change stops them before the file is
 * replaced or deleted.
 */
#include "app/core/services/local_agent/local_agent_store.h"

#include "app/core/network/secure_store/secure_store.h"
#include "app/core/services/local_agent/store_file.h"
#include "app/framework/async/turn_queue.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json_record.h"
#include "app/framework/paths/app_paths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <cmath>

namespace ostrel {

/// A bindings file taken apart: what loads, what is kept as it was, and whether it decodes at all.
/// (Outside the anonymous namespace: it lives in a coroutine frame.)
struct BindingsFileContent {
    // Set for text that is not blank yet has no object root with a "bindings" array; both lists
    // are then empty, so they say nothing about what the file held.
    bool undecodable = false;
    QList<LocalAgentBinding> bindings;
    /// Entries that do not load, to be written back unchanged.
    QList<Json> unloadable;
};

namespace {

/// The file form, in file order. Texts read as "" when absent or null; a text of another type
/// makes the entry unloadable. The tokens are read from files of older builds only.
const jsonrecord::Fields<LocalAgentBinding> kBindingFields{
    {"agent_id", &LocalAgentBinding::agentId},
    {"user_id", &LocalAgentBinding::userId},
    {"owner_id", &LocalAgentBinding::ownerId},
    {"conversation_id", &LocalAgentBinding::conversationId},
    {"host_id", &LocalAgentBinding::hostId},
    {"workdir", &LocalAgentBinding::workdir},
    {"workspace_root", &LocalAgentBinding::workspaceRoot, jsonrecord::Write::unlessEmpty},
    {"bookmark", &LocalAgentBinding::bookmark},
    {"host_profile", &LocalAgentBinding::hostProfile, jsonrecord::Write::unlessEmpty},
    {"nickname", &LocalAgentBinding::nickname},
    {"access_token", &LocalAgentBinding::accessToken, jsonrecord::Write::never},
    {"refresh_token", &LocalAgentBinding::refreshToken, jsonrecord::Write::never},
    {"created_at", &LocalAgentBinding::createdAt},
    {"model", &LocalAgentBinding::model, jsonrecord::Write::unlessEmpty},
    {"effort", &LocalAgentBinding::effort, jsonrecord::Write::unlessEmpty},
    {"character", &LocalAgentBinding::character, jsonrecord::Write::unlessEmpty},
};

/// Blank texts of optional settings count as unset.
std::optional<QString> trimmedOrNone(const std::optional<QString>& text) {
    const QString trimmed = text.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
}

/// A number, or text holding a whole number; zero or less gives none.
std::optional<int> readBindingPositive(const Json& object, const char* key) {
    // A value that does not fit gives none and never rejects the entry. For example, 90 and " 90 "
    // give 90, 2.9 gives 2, while 0.5 is cut to 0 and "1.5" does not parse, so both give none.
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    std::optional<qint64> value;
    if (it->is_number_integer()) {
        value = it->get<qint64>();
    } else if (it->is_number_float()) {
        const double number = it->get<double>();
        // The bound comes before the cast because converting a double outside the range of qint64
        // is undefined. Numbers between the int maximum and 1e12 pass here and are turned away by
        // the range check below.
        if (std::isfinite(number) && std::abs(number) < 1e12) value = qint64(number);
    } else if (it->is_string()) {
        bool ok = false;
        const qint64 parsed = QString::fromStdString(it->get_ref<const std::string&>()).trimmed().toLongLong(&ok);
        if (ok) value = parsed;
    }
    if (!value || *value <= 0 || *value > std::numeric_limits<int>::max()) return std::nullopt;
    return int(*value);
}

BindingsFileContent readBindingsContent(const QByteArray& text) {
    BindingsFileContent content;
    // Blank text counts as a file without bindings, not as an undecodable one, so a save has
    // nothing to set aside.
    if (text.trimmed().isEmpty()) return content;
    const std::optional<Json> root = parseJson(text);
    // `list` points into `root`, so `root` has to outlive the loop below.
    const Json* list = root && root->is_object() ? jsonArray(*root, "bindings") : nullptr;
    if (!list) {
        content.undecodable = true;
        return content;
    }
    for (const Json& entry : *list) {
        if (auto binding = entry.is_object() ? LocalAgentBinding::fromJson(entry) : std::nullopt)
            content.bindings.push_back(std::move(*binding));
        else
            content.unloadable.push_back(entry);
    }
    return content;
}

// Entries that do not load go after all the others, so a file holding A, a bad entry and B comes
// back as A, B and the bad entry. Their JSON is copied as it stands, without passing through the
// field table.
QByteArray encodeBindingsWith(const QList<LocalAgentBinding>& bindings, const QList<Json>& unloadable) {
    Json list = Json::array();
    for (const LocalAgentBinding& binding : bindings) list.push_back(binding.toJson());
    for (const Json& entry : unloadable) list.push_back(entry);
    Json root = Json::object();
    root["version"] = 1;
    root["bindings"] = std::move(list);
    return dumpJsonPretty(root);
}

/// Every store of the process writes through this one queue.
TurnQueue& bindingsWriteQueue() {
    // Built at the first call, which is when the application object is looked up, so the first
    // save or deleteAll must come after that object was created.
    static TurnQueue queue(QCoreApplication::instance());
    return queue;
}

}  // namespace

// --- LocalAgentBinding ------------------------------------------------------------------------

LocalAgentBinding LocalAgentBinding::copyWith(const Changes& changes) const {
    LocalAgentBinding next = *this;
    if (changes.hostId) next.hostId = *changes.hostId;
    if (changes.workdir) next.workdir = *changes.workdir;
    if (changes.workspaceRoot) next.workspaceRoot = *changes.workspaceRoot;
    if (changes.nickname) next.nickname = *changes.nickname;
    if (changes.accessToken) next.accessToken = *changes.accessToken;
    if (changes.refreshToken) next.refreshToken = *changes.refreshToken;
    // An unset optional in `changes` means "leave as it is", so it cannot also mean "unset the
    // field"; that is what the clear switches are for. They are applied last, which is how they
    // override a value given in the same call.
    if (changes.model) next.model = changes.model;
    if (changes.effort) next.effort = changes.effort;
    if (changes.character) next.character = changes.character;
    if (changes.timeoutSeconds) next.timeoutSeconds = changes.timeoutSeconds;
    if (changes.heartbeatMinutes) next.heartbeatMinutes = changes.heartbeatMinutes;
    if (changes.clearModel) next.model.reset();
    if (changes.clearEffort) next.effort.reset();
    if (changes.clearTimeout) next.timeoutSeconds.reset();
    if (changes.clearHeartbeat) next.heartbeatMinutes.reset();
    return next;
}

std::optional<LocalAgentBinding> LocalAgentBinding::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    LocalAgentBinding b;
    // A result that tests true means the read failed, here because a text field held another type;
    // the caller then keeps the raw entry instead of a half-filled binding.
    if (kBindingFields.read(json, b, jsonrecord::WrongType::fails)) return std::nullopt;
    if (b.agentId.isEmpty() || b.userId.isEmpty()) return std::nullopt;
    // The loop goes over pointers so that the fields of `b` themselves are changed. A model of "
    // " becomes unset, and " x " becomes "x".
    for (std::optional<QString>* text : {&b.hostProfile, &b.model, &b.effort, &b.character})
        *text = trimmedOrNone(*text);
    // These two stay out of the field table because they also accept numbers written as text. A
    // value that is refused leaves the field unset, and toJson then leaves its key out.
    b.timeoutSeconds = readBindingPositive(json, "timeout_seconds");
    b.heartbeatMinutes = readBindingPositive(json, "heartbeat_minutes");
    return b;
}

Json LocalAgentBinding::toJson() const {
    Json json = kBindingFields.write(*this);
    if (timeoutSeconds) json["timeout_seconds"] = *timeoutSeconds;
    if (heartbeatMinutes) json["heartbeat_minutes"] = *heartbeatMinutes;
    return json;
}

QString LocalAgentBinding::defaultNicknameFor(const QString& path) {
    // Both separators count on every platform, and empty segments are skipped, so "/home/me/proj/"
    // and "C:\work\proj" both give "proj". A path of separators alone, such as "//", has no
    // segments and is returned whole.
    const QStringList segments = path.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
    return segments.isEmpty() ? path : segments.last();
}

// --- LocalAgentStore --------------------------------------------------------------------------

struct LocalAgentStore::State {
    std::shared_ptr<SecureStore> secrets;
    QString path;
    /// The tokens as this store last read or wrote them; a key never seen is absent.
    QHash<QString, QString> knownSecrets;
    /// Agents whose tokens this store read or wrote, so a save can remove those of dropped ones.
    QSet<QString> knownAgents;
};

LocalAgentStore::LocalAgentStore(std::shared_ptr<SecureStore> secrets, QString path)
    : m_state(std::make_shared<State>()) {
    m_state->secrets = std::move(secrets);
    m_state->path = path.isEmpty() ? AppPaths::supportDir() + QStringLiteral("/local_agents.json") : std::move(path);
}

QString LocalAgentStore::path() const { return m_state->path; }

QString LocalAgentStore::accessTokenKey(const QString& agentId) {
    // load, save and deleteAll build their keys through this function and the next, so a change to
    // the form would leave tokens already stored under names that are no longer looked up.
    return QStringLiteral("local_agent.") + agentId + QStringLiteral(".access_token");
}

QString LocalAgentStore::refreshTokenKey(const QString& agentId) {
    return QStringLiteral("local_agent.") + agentId + QStringLiteral(".refresh_token");
}

QByteArray LocalAgentStore::encode(const QList<LocalAgentBinding>& bindings) { return encodeBindingsWith(bindings, {}); }

// Undecodable text gives an empty list, just as blank text does; a caller that must tell them
// apart needs readBindingsContent.
QList<LocalAgentBinding> LocalAgentStore::decode(const QByteArray& text) { return readBindingsContent(text).bindings; }

QCoro::Task<QList<LocalAgentBinding>> LocalAgentStore::load() {
    // The coroutine holds its own reference to the state, so the state stays valid across the
    // awaits even if the store object is destroyed meanwhile. save and deleteAll do the same.
    const std::shared_ptr<State> state = m_state;
    const std::optional<QByteArray> text = readStoreFile(state->path);
    if (!text) co_return QList<LocalAgentBinding>();
    QList<LocalAgentBinding> bindings = decode(*text);
    for (LocalAgentBinding& binding : bindings) {
        // Noted before the tokens are read, so a later save that no longer lists this agent
        // removes its tokens even when reading them failed.
        state->knownAgents.insert(binding.agentId);
        for (const bool access : {true, false}) {
            const QString key = access ? accessTokenKey(binding.agentId) : refreshTokenKey(binding.agentId);
            QString& field = access ? binding.accessToken : binding.refreshToken;
            std::optional<QString> stored;
            try {
                auto reading = state->secrets->read(key);
                stored = co_await std::move(reading);
            } catch (const SecureStoreException& e) {
                qWarning().noquote() << QStringLiteral("local agents: cannot read a token of %1: %2")
                                            .arg(binding.agentId, e.message());
                // One unreadable token does not end the load: the field keeps what the file gave,
                // and the loop goes on with the next key.
                continue;
            }
            if (stored) {
                // The secure store wins over a token found in the file.
                field = *stored;
                state->knownSecrets.insert(key, *stored);
            } else if (field.isEmpty()) {
                // Recording the absence as an empty text lets a save with a still empty token
                // match it and skip a needless removal.
                state->knownSecrets.insert(key, QString());
            }
            // Otherwise the token came from a file of an older build: unknown to the secure store,
            // so the next save moves it there.
        }
    }
    co_return bindings;
}

QCoro::Task<void> LocalAgentStore::save(QList<LocalAgentBinding> bindings) {
    const std::shared_ptr<State> state = m_state;
    TurnQueue& queue = bindingsWriteQueue();
    // The turn is held until the coroutine ends, by return or by throw. Reading the file, changing
    // the tokens and replacing the file thus form one unit that no other store's save or deleteAll
    // can cut into, although the body suspends in between.
    auto waiting = queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(queue);

    // Read afresh inside the turn, since another store may have replaced the file after this one
    // loaded it. The raw entries to carry over and the agents listed until now both come from this
    // text.
    const std::optional<QByteArray> current = readStoreFile(state->path);
    if (!current) throw LocalAgentStoreException(QStringLiteral("cannot read ") + state->path);
    const BindingsFileContent content = readBindingsContent(*current);
    // The rewrite below would carry over nothing from an undecodable file, so its contents must be
    // moved out of the way first, and the save stops when that fails.
    if (content.undecodable && !setAsideUndecodableFile(state->path))
        throw LocalAgentStoreException(QStringLiteral("cannot set aside the undecodable ") + state->path);

    QSet<QString> listed;
    for (const LocalAgentBinding& binding : bindings) listed.insert(binding.agentId);
    // Dropped agents are those this store knows or the file lists, less those being saved: with a
    // and b known, b and c in the file and only b saved, a and c are dropped. The caller must
    // therefore pass the complete list, as an agent left out loses its tokens.
    QSet<QString> dropped = state->knownAgents;
    for (const LocalAgentBinding& binding : content.bindings) dropped.insert(binding.agentId);
    dropped.subtract(listed);

    try {
        for (const LocalAgentBinding& binding : bindings) {
            for (const bool access : {true, false}) {
                const QString key = access ? accessTokenKey(binding.agentId) : refreshTokenKey(binding.agentId);
                const QString& value = access ? binding.accessToken : binding.refreshToken;
                // Only what this caller changed: a pair renewed meanwhile by another holder of the
                // account must not be replaced by the stale copy this caller still holds.
                if (const auto known = state->knownSecrets.constFind(key);
                    known != state->knownSecrets.cend() && *known == value)
                    continue;
                // An empty token is stored as the absence of its key, which matches how load
                // records a missing one.
                auto changing = value.isEmpty() ? state->secrets->remove(key) : state->secrets->write(key, value);
                co_await std::move(changing);
                // Recorded only after the secure store took the change. Changes made before a
                // failure are not undone, but a repeated save finds them here and skips them.
                state->knownSecrets.insert(key, value);
            }
            state->knownAgents.insert(binding.agentId);
        }
        // `dropped` is a set of its own, so taking agents out of knownAgents does not disturb this
        // loop. An agent leaves knownAgents only once both its keys are gone, so a failure halfway
        // is tried again by the next save.
        for (const QString& agentId : dropped) {
            const QStringList keys{accessTokenKey(agentId), refreshTokenKey(agentId)};
            for (const QString& key : keys) {
                auto removing = state->secrets->remove(key);
                co_await std::move(removing);
                state->knownSecrets.remove(key);
            }
            state->knownAgents.remove(agentId);
        }
    } catch (const SecureStoreException& e) {
        throw LocalAgentStoreException(QStringLiteral("the secure store did not take the local agents' tokens (%1); "
                                                      "the bindings were not saved")
                                           .arg(e.message()));
    }

    QString error;
    // Comes last, so that the new file appears only after every token change has succeeded.
    if (!writeFileAtomically(state->path, encodeBindingsWith(bindings, content.unloadable), &error))
        throw LocalAgentStoreException(QStringLiteral("cannot save the local agents: ") + error);
}

QCoro::Task<void> LocalAgentStore::deleteAll() {
    const std::shared_ptr<State> state = m_state;
    TurnQueue& queue = bindingsWriteQueue();
    auto waiting = queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(queue);

    // Starts from the known agents, so tokens are removed even for those the file no longer lists.
    // Unlike in save, a file that cannot be read does not stop the work here.
    QSet<QString> agents = state->knownAgents;
    if (const std::optional<QByteArray> current = readStoreFile(state->path)) {
        for (const LocalAgentBinding& binding : readBindingsContent(*current).bindings) agents.insert(binding.agentId);
    }
    try {
        for (const QString& agentId : agents) {
            const QStringList keys{accessTokenKey(agentId), refreshTokenKey(agentId)};
            for (const QString& key : keys) {
                auto removing = state->secrets->remove(key);
                co_await std::move(removing);
                state->knownSecrets.remove(key);
            }
        }
    } catch (const SecureStoreException& e) {
        // Thrown before knownAgents is cleared and the file deleted, so another call still finds
        // the agents whose tokens remain.
        throw LocalAgentStoreException(QStringLiteral("the secure store did not remove the local agents' tokens (%1)")
                                           .arg(e.message()));
    }
    state->knownAgents.clear();
    // A file that does not exist counts as deleted. Entries that do not load go with the file
    // here, whereas save keeps them.
    if (QFile::exists(state->path) && !QFile::remove(state->path))
        throw LocalAgentStoreException(QStringLiteral("cannot delete ") + state->path);
}

}  // namespace ostrel
