#pragma once

#include <QStringList>

namespace ostrel::service {

/// The tables of the social graph: friendships (one row per direction, so each side keeps its own
/// remark), friend requests, and moments with their comments and reactions.
QStringList socialSchemaStatements();

}  // namespace ostrel::service
