#pragma once

#include <QString>

namespace ostrel::service {

/// Prints "[service] <line>" on the service's console. Sign-in codes of development accounts are
/// the only secrets that may ever pass through here; tokens and signing keys never do.
void log(const QString& line);

}  // namespace ostrel::service
