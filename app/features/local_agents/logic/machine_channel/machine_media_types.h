#pragma once

#include <QString>

namespace ostrel {

/// The MIME type a file of a send is uploaded with, from the extension after the last "."
/// (any case); application/octet-stream for one the table does not know.
QString machineChannelMimeType(const QString& fileName);

}  // namespace ostrel
