#pragma once

#include <QStringList>
#include <vector>

namespace ostrel::service {

/// One step of the service database's schema. Steps run in order of `version`, each in its own
/// transaction together with the version bump; a shipped step is never edited, a new one is added.
struct Migration {
    int version;
    QStringList statements;
};

/// Every step, in ascending version order starting at 1.
const std::vector<Migration>& serviceMigrations();

}  // namespace ostrel::service
