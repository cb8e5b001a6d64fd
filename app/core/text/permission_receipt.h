#pragma once

#include <QString>
#include <optional>

namespace ostrel {

class AppLocalizations;

/// How an agent's permission request ended, as its receipt shows it.
enum class PermissionReceiptOutcome { allowed, denied, failed, expired, autoAllowed, autoDenied };

/// The outcome named by a wire text: "approved", "denied", "failed", "expired", "auto_allowed",
/// "auto_denied", or any text starting with "allow" / "deny". Exact and case-sensitive: anything
/// else is no outcome.
std::optional<PermissionReceiptOutcome> normalizePermissionOutcome(const QString& text);

/// The localized name of a permission operation ("friend.add", "moment.publish", ...); an
/// operation without a name of its own is shown as it is.
QString operationLabel(const AppLocalizations& l10n, const QString& operation);

/// The receipt line: the outcome's wording followed by `label`.
QString permissionReceiptLine(const AppLocalizations& l10n, PermissionReceiptOutcome outcome, const QString& label);

}  // namespace ostrel
