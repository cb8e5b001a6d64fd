#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

enum class ViewerContentType { image, file };

/// One item of the image and file viewer.
struct ViewerContent {
    ViewerContentType type = ViewerContentType::image;
    /// Absolute; service paths are joined to the service origin before they get here.
    QString url;
    std::optional<QString> localPath;
    std::optional<QString> name;
    /// Bytes.
    std::optional<qint64> size;
    std::optional<QString> mime;
    /// Tag of the opening animation ("chat-image-" + message key + "-" + index for chat images).
    std::optional<QString> heroTag;
    friend bool operator==(const ViewerContent&, const ViewerContent&) = default;
};

/// The viewer's items and the one shown first.
struct ViewerCollection {
    QList<ViewerContent> items;
    qsizetype initialIndex = 0;
    friend bool operator==(const ViewerCollection&, const ViewerCollection&) = default;
};

}  // namespace ostrel
