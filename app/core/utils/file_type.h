#pragma once

#include <QString>
#include <optional>

namespace ostrel {

/// The icon kind of a file: "md", "pdf", "sheet", "slides", "code", "archive", "audio", "video",
/// "doc" or "file", by the name's ending first and the MIME type second, row by row.
QString fileTypeSlug(const std::optional<QString>& mimeType, const std::optional<QString>& fileName);

/// Whether the name's extension is one of the image formats the composer stages as images.
bool isImageAttachmentName(const QString& name);

}  // namespace ostrel
