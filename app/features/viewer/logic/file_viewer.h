#pragma once

// Opening a viewer item from any page: images go to the desktop image viewer window, every other
// file to the desktop's default application after it is fetched into the open-file cache.
#include "app/core/models/viewer_content.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/features/viewer/data/system_file_opener.h"
#include "app/framework/state/provider.h"

#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

/// How pages open viewer items; tests record instead.
class FileViewer {
public:
    virtual ~FileViewer() = default;
    virtual void open(PageContext page, const ViewerContent& content, std::optional<ViewerCollection> collection) = 0;
};

/// The desktop viewer by default.
extern const Provider<std::shared_ptr<FileViewer>> fileViewerProvider;

/// Returns at once; failures show a snack on the page while it lives.
void openFileViewerOn(ProviderContainer& container, PageContext page, const ViewerContent& content,
                      std::optional<ViewerCollection> collection = std::nullopt);

/// The same from a page widget (its type is complete where pages call this).
template <typename Widget>
void openFileViewer(ProviderContainer& container, Widget* context, const ViewerContent& content,
                    std::optional<ViewerCollection> collection = std::nullopt) {
    openFileViewerOn(container, PageContext{context, context}, content, std::move(collection));
}

/// Opens a local copy (fetched once per resolved URL) with the system. A second open of a URL
/// still fetching answers done with "already opening". A file that could run code is not opened:
/// the result says `refused` is true.
struct SystemOpenOutcome {
    OpenResult result;
    /// The local file, when one was reached.
    QString path;
    bool refused = false;
};
QCoro::Task<SystemOpenOutcome> openContentWithSystem(ProviderContainer* container, ViewerContent content);

/// Opens one image in the viewer window with the navigator's position, then pre-fetches its
/// neighbours.
QCoro::Task<void> openDesktopImageInViewer(ProviderContainer* container, ViewerContent item, bool dark);

}  // namespace ostrel
