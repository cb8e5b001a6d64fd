#pragma once

// A bounded parser of multipart/form-data bodies (QHttpServer 6.4 has none). The body itself is
// already bounded by the request size guard; this bounds what one body may make us build.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel::service {

struct MultipartPart {
    QString name;
    /// Present when the part is a file.
    std::optional<QString> filename;
    QByteArray contentType;
    QByteArray data;
};

struct MultipartLimits {
    int maxParts = 16;
    int maxHeaderBytes = 8 * 1024;
    int maxFilenameBytes = 255;
};

/// The parts of `body` sent with the request header `contentType`; nullopt when the type is not
/// multipart/form-data with a usable boundary, or the body is malformed or breaks a limit.
std::optional<QList<MultipartPart>> parseMultipartFormData(const QByteArray& contentType, const QByteArray& body,
                                                           const MultipartLimits& limits = {});

}  // namespace ostrel::service
