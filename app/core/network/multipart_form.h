#pragma once

// Multipart bodies of one file field, as the service's upload routes take them.
#include <QByteArray>
#include <QString>

class QHttpMultiPart;

namespace ostrel {

/// The form field every upload uses.
inline constexpr const char* kUploadFieldName = "file";

/// A valid "type/subtype" media type (parameters allowed) as it is; "application/octet-stream"
/// for anything else.
QString normalizedMimeType(const QString& mimeType);

/// A form with the field "file" holding `bytes`, named `filename`, labelled `contentType`.
QHttpMultiPart* buildFileForm(const QString& filename, const QString& contentType, const QByteArray& bytes);
/// The same, streaming the file at `filePath` from disk while sending. Throws AppException when the
/// file cannot be opened.
QHttpMultiPart* buildStreamedFileForm(const QString& filename, const QString& contentType, const QString& filePath);

}  // namespace ostrel
