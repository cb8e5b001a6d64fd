#pragma once

#include <QString>
#include <exception>

namespace ostrel {

/// Prints "[<tag>] <action> failed for <subject>: <error>" to the debug console: the stores'
/// failures are for developers only, and the stores carry on with an empty or unchanged value.
void printPrefsFailure(const QString& tag, const QString& action, const QString& subject, const QString& error);
void printPrefsFailure(const QString& tag, const QString& action, const QString& subject, std::exception_ptr error);

}  // namespace ostrel
