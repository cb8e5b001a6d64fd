#pragma once

// The in-app viewer's entry. The viewer itself comes later: until one is installed into
// fileViewerProvider, opening a file logs and shows nothing.
#include "app/framework/state/provider.h"

#include <QString>
#include <memory>

class QWidget;

namespace ostrel {

class ProviderContainer;

struct ViewerContent {
    enum class Type { image, file };
    Type type = Type::file;
    /// Resolved address; may be empty when a local copy is given.
    QString url;
    QString localPath;
    QString name;
    QString mime;
    qint64 size = 0;
    friend bool operator==(const ViewerContent&, const ViewerContent&) = default;
};

class FileViewer {
public:
    virtual ~FileViewer() = default;
    /// Opens `content` over the window of `context`.
    virtual void open(QWidget* context, const ViewerContent& content) = 0;
};

/// Null until the viewer exists.
extern const Provider<std::shared_ptr<FileViewer>> fileViewerProvider;

void openFileViewer(ProviderContainer& container, QWidget* context, const ViewerContent& content);

}  // namespace ostrel
