#pragma once

#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json_fwd.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class SecureStore;

/// A local agent: an agent account on the service bound to a host on this computer.
struct LocalAgentBinding {
    QString agentId;
    QString userId;
    QString ownerId;
    QString conversationId;
    /// The host's id, with an instance suffix when it is an instance.
    QString hostId;
    QString workdir;
    /// The folder holding the agent's workspace when it is not `workdir`.
    QString workspaceRoot;
    QString bookmark;
    std::optional<QString> hostProfile;
    QString nickname;
    /// The tokens live in the secure store, never in the bindings file.
    QString accessToken;
    QString refreshToken;
    QString createdAt;
    std::optional<QString> model;
    std::optional<QString> effort;
    std::optional<QString> character;
    std::optional<int> timeoutSeconds;
    std::optional<int> heartbeatMinutes;

    struct Changes {
        std::optional<QString> hostId;
        std::optional<QString> workdir;
        std::optional<QString> workspaceRoot;
        std::optional<QString> nickname;
        std::optional<QString> accessToken;
        std::optional<QString> refreshToken;
        std::optional<QString> model;
        std::optional<QString> effort;
        std::optional<QString> character;
        std::optional<int> timeoutSeconds;
        std::optional<int> heartbeatMinutes;
        /// Each switch wins over a value given with it.
        bool clearModel = false;
        bool clearEffort = false;
        bool clearTimeout = false;
        bool clearHeartbeat = false;
    };
    LocalAgentBinding copyWith(const Changes& changes) const;

    /// None when "agent_id" or "user_id" is missing or empty, or when a text field holds another
    /// type. Tokens found in the object (files of older builds) are taken.
    static std::optional<LocalAgentBinding> fromJson(const Json& json);
    /// The file form, without the tokens.
    Json toJson() const;

    /// The last non-empty segment of `path` split at "/" or "\", or `path` itself.
    static QString defaultNicknameFor(const QString& path);

    friend bool operator==(const LocalAgentBinding&, const LocalAgentBinding&) = default;
};

/// A save that did not happen; the file was left as it was.
class LocalAgentStoreException : public AppException {
public:
    using AppException::AppException;
};

/// The bindings in "local_agents.json" of the application support folder (owner-only, replaced
/// atomically), their tokens in the secure store under "local_agent.<agent id>.access_token" and
/// ".refresh_token". Writes of every instance take turns in one queue for the process.
///
/// An entry that does not load is left out of `load` and written back unchanged by `save`; a file
/// that does not decode at all is set aside under a dated name before a save writes over it.
class LocalAgentStore {
public:
    /// `path` empty means "local_agents.json" in AppPaths::supportDir().
    explicit LocalAgentStore(std::shared_ptr<SecureStore> secrets, QString path = {});

    QString path() const;

    /// The bindings with their tokens; an empty list when the file is missing or unreadable.
    QCoro::Task<QList<LocalAgentBinding>> load();
    /// Writes the tokens that changed since this store last read or wrote them, removes those of
    /// bindings no longer listed, then replaces the file. Throws LocalAgentStoreException, with
    /// the file untouched, when the secure store or the file write fails.
    QCoro::Task<void> save(QList<LocalAgentBinding> bindings);
    /// Deletes the file and the tokens of the bindings it listed.
    QCoro::Task<void> deleteAll();

    /// The file's text (no tokens) and back; `decode` skips entries that do not load.
    static QByteArray encode(const QList<LocalAgentBinding>& bindings);
    static QList<LocalAgentBinding> decode(const QByteArray& text);

    static QString accessTokenKey(const QString& agentId);
    static QString refreshTokenKey(const QString& agentId);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
