/*
 * Builds the model picker for one agent by passing the caller's options on to a ModelPickerField
 * of fixed width. The host's default is on offer in each row, while typing a name of one's own
 * depends on the caller's allowCustom.
 */
#include "app/features/local_agents/presentation/local_agent_model_row.h"

#include "app/features/local_agents/presentation/model_picker_field.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

QWidget* localAgentModelRow(ProviderContainer&, LocalAgentModelRowOptions options) {
    return new ModelPickerField({.models = options.models,
                                 .value = options.value,
                                 .onChanged = std::move(options.onChanged),
                                 .label = activeAppLocalizations().localAgentsApiModel(),
                                 .width = 200,
                                 .defaultModel = options.defaultModel,
                                 .allowHostDefault = true,
                                 .allowCustom = options.allowCustom});
}

}  // namespace ostrel
