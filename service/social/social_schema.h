#pragma once

#include <QStringList>

namespace ostrel::service {

/// The tables of the social graph: friendships (one row per direction, so each side keeps its own
/// remark), friend requests, and moments with their comments and reactions.
QStringList socialSchemaStatements();
/// Attached files of moments, and the authors each user hides from the feed, in the order added.
QStringList momentPagingSchemaStatements();

}  // namespace ostrel::service
