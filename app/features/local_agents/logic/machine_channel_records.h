#pragma once

// What the local agents read of the machine channel's files: the services that labels declared
// and the labels' own agent accounts. Empty until the machine channel installs its reader.
#include "app/framework/json/json_fwd.h"
#include "app/framework/state/provider.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// A service a label declared over the machine channel.
struct MachineServiceDeclaration {
    /// The declaring label.
    QString scope;
    /// A "machine-channel" instance id.
    QString serviceId;
    QString workdir;
    QString name;
    QString conversationId;
    /// The one-turn command; empty when the label's own session serves the turns.
    QString runCommand;
    QStringList models;
    QStringList efforts;
    QString nativeId;
    QString nativeServiceId;
    friend bool operator==(const MachineServiceDeclaration&, const MachineServiceDeclaration&) = default;
};

/// The identity and tokens of one machine-channel agent account.
struct MachineChannelCreds {
    QString agentId;
    QString userId;
    QString ownerId;
    QString conversationId;
    QString nickname;
    /// The tokens live in the secure store, never in the credentials file.
    QString accessToken;
    QString refreshToken;

    /// None without a non-empty "agent_id", "user_id" or "conversation_id"; the other texts
    /// default to "". Tokens still in the object (files of older builds) are taken.
    static std::optional<MachineChannelCreds> fromJson(const Json& json);
    /// The file form: every key but the tokens.
    Json toJson() const;
    MachineChannelCreds withTokens(QString access, QString refresh) const;
    friend bool operator==(const MachineChannelCreds&, const MachineChannelCreds&) = default;
};

class MachineChannelRecords {
public:
    virtual ~MachineChannelRecords() = default;
    /// Every declared service, in file order.
    virtual QCoro::Task<QList<MachineServiceDeclaration>> declaredServices();
    /// The label identities by label.
    virtual QCoro::Task<QHash<QString, MachineChannelCreds>> labelIdentities();
};

/// An empty reader by default.
extern const Provider<std::shared_ptr<MachineChannelRecords>> machineChannelRecordsProvider;

/// Where an owner message that reached a local agent goes when its conversation belongs to the
/// machine channel. By default no conversation does: nothing is taken and nothing is kept.
class MachineChannelInbound {
public:
    virtual ~MachineChannelInbound() = default;
    /// Whether the label owning the conversation took the text.
    virtual QCoro::Task<bool> routeInboundForHost(QString conversationId, QString text, QString messageId);
    /// Keeps a message for the label's fetch verb.
    virtual void retainInbound(const QString& conversationId, const QString& senderName, const QString& text);
};

extern const Provider<std::shared_ptr<MachineChannelInbound>> machineChannelInboundProvider;

}  // namespace ostrel
