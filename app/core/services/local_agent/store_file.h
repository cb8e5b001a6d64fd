#pragma once

// What the agents' JSON stores share about their files: reading one whole, and keeping a file
// that does not decode out of the way of the next write.
#include <QByteArray>
#include <QString>
#include <optional>

namespace ostrel {

/// The whole file; an empty array when it does not exist, none when it exists but cannot be read.
std::optional<QByteArray> readStoreFile(const QString& path);

/// Renames `path` to a dated name next to it ("<name>.undecodable-YYYYMMDD-HHMMSS", a counter
/// added when taken), so that what it held survives the next write. Logs the move. False when the
/// rename failed; the caller must then not write over the file.
bool setAsideUndecodableFile(const QString& path);

}  // namespace ostrel
