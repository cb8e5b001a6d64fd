#pragma once

// ostrel/permissions.md: the owner's standing command grants, one "- `key`" line each. The owner
// revokes a grant by deleting its line, so the file is the only record and is read afresh.
#include <QSet>
#include <QString>

namespace ostrel {

/// The grant keys of the file: every line made of optional blanks, "-" or "*", optional blanks
/// and a backtick-quoted key contributes that key, trimmed, when it is not empty.
QSet<QString> parsePermissionsFile(const QString& text);

/// The whole file: the explanatory header, an empty line, one "- `key`" line per key in sorted
/// order (or a line saying there are none), and a final line break.
QString renderPermissionsFile(const QSet<QString>& grants);

}  // namespace ostrel
