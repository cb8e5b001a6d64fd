#pragma once

#include <QString>

namespace ostrel::test {

/// Signs in with `email` and the service's fixed sign-in `code`, as an earlier run of the app would,
/// and leaves the session in this process's stores (the current temporary roots). Whether it did.
bool leaveStoredSession(const QString& serviceBaseUrl, const QString& email, const QString& code);

}  // namespace ostrel::test
