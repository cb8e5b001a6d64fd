#pragma once

// The owner's per-agent settings inside one group: "/conversations/{id}/agent-settings" and
// "/conversations/{id}/agents/{agentId}/settings".
#include "app/features/chat/data/agent_group_settings.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ApiClient;

class AgentGroupSettingsRepository {
public:
    explicit AgentGroupSettingsRepository(std::shared_ptr<ApiClient> api);

    /// The user's agents in the group with their settings. Failures pass through unchanged.
    QCoro::Task<QList<OwnerAgentSettings>> listForGroup(QString chatId);
    /// Sends only the given fields (never "version"); the record as the service stored it. An
    /// HTTP error answer with a string "msg" becomes an AppException with that text.
    QCoro::Task<AgentGroupSettings> patch(QString chatId, QString agentId, AgentGroupSettings::Changes changes);

private:
    std::shared_ptr<ApiClient> m_api;
};

}  // namespace ostrel
