#pragma once

// Which models and reasoning efforts a host offers the owner. Chosen by the host's base id, so the
// answer holds for every host whether or not its class is built into this app yet.
#include "app/core/services/local_agent/api_service_config.h"
#include "app/core/services/local_agent/dsh_rpc_client.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

class LocalAgentHost;

struct AgentKnobVocabulary {
    QStringList models;
    /// The model used when the owner picks none.
    std::optional<QString> defaultModel;
    QStringList efforts;
    /// The owner may type any model name.
    bool freeForm = false;

    bool hasModels() const { return !models.isEmpty() || freeForm; }
    bool hasEfforts() const { return !efforts.isEmpty(); }
    friend bool operator==(const AgentKnobVocabulary&, const AgentKnobVocabulary&) = default;
};

AgentKnobVocabulary resolveAgentKnobs(const std::optional<ApiServiceConfig>& config, const LocalAgentHost& host,
                                      const std::optional<DshModelCatalog>& liveCatalogue = std::nullopt);

}  // namespace ostrel
