#pragma once

#include <QString>
#include <exception>
#include <optional>

namespace ostrel {

class AppLocalizations;
class ApiException;

/// The one sentence to show a person for a failure: the service error's own text, the
/// transport failure's kind, a refused archive, or a generic sentence. Uses the active catalogue
/// unless given one.
QString humanError(std::exception_ptr error);
QString humanError(std::exception_ptr error, const AppLocalizations& l10n);
QString humanError(const std::exception& error, const AppLocalizations& l10n);

/// The catalogue sentence for a service error code (or an HTTP status standing in for one);
/// absent when the code has no sentence of its own.
std::optional<QString> localizedApiError(const AppLocalizations& l10n, const ApiException& error);

/// The wait the service asked for in the error's "retry_after_seconds" (fractions truncated);
/// absent when missing, not a number, or not positive.
std::optional<qint64> retryAfterSeconds(const ApiException& error);

}  // namespace ostrel
