#pragma once

#include <QByteArray>
#include <QString>

namespace ostrel {

/// Creates `dir` and its missing parents, each new folder owner-only (0700). False on failure.
bool ensurePrivateDir(const QString& dir);

/// Replaces `path` with `data` atomically: a temporary file created 0600 (or `mode`) in the same
/// folder before anything is written, synced, then renamed over the target. A crash leaves either
/// the old or the new content, never a mix. Missing parents are created 0700. Returns false and
/// sets `error` (when given) on failure; the old file is then untouched.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr, int mode = 0600);

}  // namespace ostrel
