#pragma once

// The words of the five-stage checkup: stage titles, values and the guidance under a failed stage.
#include "app/core/services/local_agent/host_checkup.h"

#include <QString>
#include <optional>

namespace ostrel {

class AppLocalizations;

QString hostCheckTitle(const AppLocalizations& l10n, HostCheckKind kind);

/// The check's detail; a tool-surface count reads "12 tools"; empty without a detail.
QString hostCheckValue(const AppLocalizations& l10n, const HostCheck& check);

/// The guidance for a failed stage, or none when the page shows none for that hint. The login and
/// terminal commands are the host's; `subjectText` is the hint's subject, or empty.
std::optional<QString> hostCheckHintText(const AppLocalizations& l10n, const HostCheckHint& hint,
                                         const std::optional<QString>& loginCommand, const QString& subjectText,
                                         const std::optional<QString>& terminalCommand);

}  // namespace ostrel
