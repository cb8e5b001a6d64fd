#pragma once

// The REST client of agent accounts. Every call takes the agent's access token, so one instance
// serves every agent; it holds no session and never refreshes by itself (the agent's connection
// refreshes with `refresh` and retries). Every HTTP status is an answer: the envelope's "code"
// alone decides success.
#include "app/core/models/json_value.h"
#include "app/core/network/service_endpoints.h"
#include "app/features/local_agents/data/group_settings.h"
#include "app/framework/errors/app_exception.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AgentSocialApi;
class Scheduler;

/// A failure this client detected in an answer: a failed envelope or an answer of the wrong shape.
/// Transport failures stay TransportException.
class AgentConnectException : public AppException {
public:
    AgentConnectException(QString message, std::optional<qint64> code = std::nullopt,
                          std::optional<JsonValue> data = std::nullopt);
    /// The envelope's integer "code", when it had one.
    const std::optional<qint64>& code() const { return m_code; }
    /// A copy of the failed envelope's "data" object, when it was one.
    const std::optional<JsonValue>& data() const { return m_data; }

private:
    std::optional<qint64> m_code;
    std::optional<JsonValue> m_data;
};

struct AgentTokens {
    QString accessToken;
    QString refreshToken;
    friend bool operator==(const AgentTokens&, const AgentTokens&) = default;
};

struct AgentActivation {
    QString agentId;
    QString userId;
    QString ownerId;
    QString conversationId;
    QString accessToken;
    QString refreshToken;
    friend bool operator==(const AgentActivation&, const AgentActivation&) = default;
};

struct AgentConversationRow {
    QString id;
    QString type;
    std::optional<QString> title;
    std::optional<QString> peerName;
    std::optional<QString> peerId;

    /// The trimmed title, else the trimmed peer name, else "(unnamed)".
    QString displayName() const;
    friend bool operator==(const AgentConversationRow&, const AgentConversationRow&) = default;
};

struct AgentGroupMember {
    QString userId;
    QString name;
    std::optional<QString> role;
    friend bool operator==(const AgentGroupMember&, const AgentGroupMember&) = default;
};

struct UploadedMedia {
    QString kind;
    QString url;
    QString name;
    QString mime;
    std::optional<qint64> size;
    friend bool operator==(const UploadedMedia&, const UploadedMedia&) = default;
};

/// A cheap handle: copies share one HTTP client.
class AgentConnectApi {
public:
    /// What every agent request names as its device.
    static inline const QByteArray deviceIdHeaderValue = QByteArrayLiteral("ostrel-desktop-local-agents");
    static constexpr std::chrono::milliseconds connectTimeout{15000};
    static constexpr std::chrono::milliseconds receiveTimeout{30000};
    static constexpr std::chrono::milliseconds uploadSendTimeout{90000};
    /// Group members after this many are named by their user ids, without a lookup.
    static constexpr int maxNicknameLookups = 60;

    using Query = QList<QPair<QString, QString>>;

    AgentConnectApi(std::shared_ptr<Scheduler> scheduler, ServiceEndpoints endpoints);

    const ServiceEndpoints& endpoints() const;

    /// `method` on `path` under the REST base (build paths holding ids with apiPath), with the
    /// standard headers for `token`. Answers a copy of the envelope's "data" object, or an empty
    /// object; a failed envelope throws with its "msg", else "<method> <path> failed".
    QCoro::Task<JsonValue> call(QByteArray method, QString path, std::optional<JsonValue> data = std::nullopt,
                                Query query = {}, QString token = {}) const;

    QCoro::Task<AgentTokens> refresh(QString refreshToken) const;
    /// Activates a new agent account with a one-time connect code.
    QCoro::Task<AgentActivation> connect(QString code, QString platform) const;
    QCoro::Task<void> setNickname(QString token, QString nickname) const;
    QCoro::Task<QList<AgentConversationRow>> conversations(QString token) const;
    /// The group's members without the agent itself (`ownUserId`); names come from the group
    /// nickname, else from one lookup per member, one after another, for the first members only.
    QCoro::Task<QList<AgentGroupMember>> groupMembers(QString token, QString conversationId, QString ownUserId) const;
    /// By conversation id.
    QCoro::Task<QHash<QString, GroupSettings>> groupSettings(QString token) const;
    /// The agent's behavior text; "" when it has none.
    QCoro::Task<QString> behavior(QString token, QString agentId) const;
    QCoro::Task<UploadedMedia> uploadMedia(QString token, QByteArray bytes, QString fileName, QString mimeType) const;
    /// The same for a file on disk, streamed while sending rather than read whole.
    QCoro::Task<UploadedMedia> uploadMediaFile(QString token, QString filePath, QString fileName, QString mimeType) const;
    /// The user's sanitised nickname; none when it is empty or the lookup failed in any way.
    QCoro::Task<std::optional<QString>> nicknameOf(QString token, QString userId) const;

    /// The social operations in the name of the agent holding `token`.
    AgentSocialApi social(QString token) const;

    /// Shared by the handles and the social client.
    struct Wire;

private:
    friend class AgentSocialApi;
    std::shared_ptr<Wire> m_wire;
};

}  // namespace ostrel
