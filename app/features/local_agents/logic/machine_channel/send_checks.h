#pragma once

// What the send verb checks and shapes before it posts on a session's behalf: attached files and
// leading mentions. Problems come back as texts for the calling session.
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace ostrel {

/// The largest file the media surface takes (100 MiB).
inline constexpr qint64 kMachineSendFileCap = 104'857'600;

/// None when every path is a regular file (after resolving links) within the cap; else the
/// problem of the first path that fails.
std::optional<QString> validateSendFiles(const QStringList& paths);

/// The mention fragments of the verb's "mentions" value (absent: none), or the first error.
std::pair<QList<Json>, std::optional<QString>> parseSendMentions(const Json* raw);

/// The mentions, then the text (with a space in front after mentions) as a text fragment.
QList<Json> mentionLeadFragments(const QList<Json>& mentions, const QString& text);

}  // namespace ostrel
