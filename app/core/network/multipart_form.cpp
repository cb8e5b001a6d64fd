/*
 * Builds one-field upload forms, from bytes in memory or from a file read while sending. Both
 * builders take their headers from filePart, which escapes the filename and checks the media type,
 * and both return a heap-allocated form that the caller has to own.
 */
#include "app/core/network/multipart_form.h"

#include "app/framework/errors/app_exception.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QRegularExpression>

namespace ostrel {

namespace {

/// The filename as a quoted header parameter, escaped as browsers do: '"', CR and LF become
/// %22, %0D and %0A, so a name can neither end the parameter nor start a new header.
QByteArray quotedFilename(const QString& filename) {
    // The replacements work on UTF-8 bytes, where these three characters never occur inside a
    // multi-byte sequence. The name a"b.txt becomes a%22b.txt between the outer quotes.
    QByteArray encoded = filename.toUtf8();
    encoded.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + encoded + '"';
}

QHttpPart filePart(const QString& filename, const QString& contentType) {
    QHttpPart part;
    part.setRawHeader("Content-Disposition",
                      "form-data; name=\"" + QByteArray(kUploadFieldName) + "\"; filename=" + quotedFilename(filename));
    part.setRawHeader("Content-Type", normalizedMimeType(contentType).toLatin1());
    return part;
}

}  // namespace

QString normalizedMimeType(const QString& mimeType) {
    static const QRegularExpression valid(
        QStringLiteral("^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+(\\s*;\\s*[A-Za-z0-9!#$&^_.+-]+="
                       "(\"[^\"\\r\\n]*\"|[A-Za-z0-9!#$&^_.+-]+))*$"));
    const QString trimmed = mimeType.trimmed();
    // "text/plain; charset=utf-8" passes with its parameter, while "text" has no subtype and falls
    // back.
    if (valid.match(trimmed).hasMatch()) return trimmed;
    return QStringLiteral("application/octet-stream");
}

QHttpMultiPart* buildFileForm(const QString& filename, const QString& contentType, const QByteArray& bytes) {
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part = filePart(filename, contentType);
    part.setBody(bytes);
    form->append(part);
    return form;
}

QHttpMultiPart* buildStreamedFileForm(const QString& filename, const QString& contentType, const QString& filePath) {
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // The form is the file's parent, because the part only points to the device, which must stay
    // open until the body is sent. Deleting the form also deletes the file, on the failure path
    // below too.
    auto* file = new QFile(filePath, form);
    if (!file->open(QIODevice::ReadOnly)) {
        delete form;
        throw AppException(QStringLiteral("cannot read the file to upload: ") + filename);
    }
    QHttpPart part = filePart(filename, contentType);
    part.setBodyDevice(file);
    form->append(part);
    return form;
}

}  // namespace ostrel
