#pragma once

#include <QString>
#include <optional>

namespace ostrel {

class AppLocalizations;
class LocalAgentHost;

/// The two groups of the service pickers.
enum class LocalAgentServiceClass { program, modelApi };

/// The group of a host by its service kind.
std::optional<LocalAgentServiceClass> localAgentServiceClassOf(const LocalAgentHost& host);

QString localAgentServiceClassLabel(LocalAgentServiceClass serviceClass, const AppLocalizations& l10n);

}  // namespace ostrel
