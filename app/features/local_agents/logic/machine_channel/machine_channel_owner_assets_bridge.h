#pragma once

// What the machine channel reads and writes of the owner's own data for the owner-asset grants:
// chat titles, a chat's recent messages from the local database, and the prompts (each agent's
// behavior, each group's description) on the service.
#include "app/features/local_agents/logic/machine_channel/machine_channel_owner_assets.h"

#include <QList>
#include <functional>
#include <memory>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class MachineOwnerAssetsBridge {
public:
    /// A transcript export holds at most this many of the newest messages of its window.
    static constexpr int exportCap = 2000;

    virtual ~MachineOwnerAssetsBridge() = default;

    /// The chat's title; none for a conversation this account cannot see.
    virtual QCoro::Task<std::optional<QString>> conversationTitle(QString conversationId) = 0;
    /// The last `days` of the chat, oldest first; none for an unknown conversation.
    virtual QCoro::Task<std::optional<OwnerTranscriptExport>> exportTranscript(QString conversationId, int days) = 0;
    /// The owner's agents, then the groups the owner is in.
    virtual QCoro::Task<QList<OwnerPromptAsset>> listPromptAssets() = 0;
    /// Completes when the service took the change; throws otherwise.
    virtual QCoro::Task<void> writePrompt(OwnerPromptKind kind, QString id, QString body) = 0;
};

}  // namespace ostrel

namespace ostrel {

class AgentRepository;
class ApiClient;
class AppDatabase;
class ChatRepository;
class GroupRepository;
class Scheduler;

/// The bridge over the signed-in user's REST client, repositories and local database.
class ServiceOwnerAssetsBridge final : public MachineOwnerAssetsBridge {
public:
    struct Parts {
        std::function<std::shared_ptr<AppDatabase>()> database;
        std::shared_ptr<ApiClient> api;
        std::shared_ptr<AgentRepository> agents;
        std::shared_ptr<ChatRepository> chats;
        std::shared_ptr<GroupRepository> groups;
        std::function<QString()> userId;
        std::shared_ptr<Scheduler> scheduler;
    };
    static constexpr int chatPageSize = 100;
    static constexpr int maxChatPages = 20;

    explicit ServiceOwnerAssetsBridge(Parts parts);

    QCoro::Task<std::optional<QString>> conversationTitle(QString conversationId) override;
    QCoro::Task<std::optional<OwnerTranscriptExport>> exportTranscript(QString conversationId, int days) override;
    QCoro::Task<QList<OwnerPromptAsset>> listPromptAssets() override;
    QCoro::Task<void> writePrompt(OwnerPromptKind kind, QString id, QString body) override;

private:
    std::shared_ptr<const Parts> m_parts;
};

}  // namespace ostrel
