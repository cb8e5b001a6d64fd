/*
 * Picks the models and efforts to offer by comparing the host's base id with known ids. API
 * services answer from the saved config, the harness from a live catalogue, and two hosts from a
 * fixed effort list. A missing source or an unknown id gives an empty vocabulary.
 */
#include "app/features/local_agents/logic/agent_knobs.h"

#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/local_agent_hosts.h"

namespace ostrel {

AgentKnobVocabulary resolveAgentKnobs(const std::optional<ApiServiceConfig>& config, const LocalAgentHost& host,
                                      const std::optional<DshModelCatalog>& liveCatalogue) {
    const QString base = adapterIdOf(host.id());
    if (base == ApiModelHost::kDeepseek.id || base == ApiModelHost::kOpenAiCompatible.id ||
        base == ApiModelHost::kOllama.id) {
        // With no config, hasModels() and hasEfforts() are both false.
        if (!config) return {};
        std::optional<QString> defaultModel;
        // An empty string becomes an absent default, so callers test one condition.
        if (!config->defaultModel.isEmpty()) defaultModel = config->defaultModel;
        return {.models = config->knownModels, .defaultModel = defaultModel};
    }
    if (base == QLatin1String("deepseek_harness")) {
        if (!liveCatalogue) return {};
        std::optional<QString> defaultModel;
        // first() needs a non-empty list.
        if (liveCatalogue->defaultEffort && !liveCatalogue->models.isEmpty()) defaultModel = liveCatalogue->models.first();
        return {.models = liveCatalogue->models, .defaultModel = defaultModel, .efforts = liveCatalogue->efforts};
    }
    if (base == QLatin1String("claudecode") || base == QLatin1String("codex")) {
        // No model list here: freeForm alone makes hasModels() true.
        return {.efforts = {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("xhigh"),
                            QStringLiteral("max")},
                .freeForm = true};
    }
    if (base == QLatin1String("machine-channel")) {
        if (!config) return {};
        return {.models = config->knownModels, .efforts = config->knownEfforts};
    }
    return {};
}

}  // namespace ostrel
