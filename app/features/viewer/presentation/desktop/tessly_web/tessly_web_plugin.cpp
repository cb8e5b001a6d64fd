#include "app/features/viewer/presentation/desktop/tessly_web/tessly_web_plugin.h"

#include "app/features/viewer/presentation/desktop/tessly_web/engine_tessly_web_view.h"

namespace QtWebEngineCore {
// Exported by Qt WebEngine Core and declared only in its private headers. Linked into a program,
// WebEngine runs it while the application object is made; loaded later, as this plug-in is, the
// first page crashes in Qt 6.4 unless it runs before the first profile. It returns at once when the
// shared context exists already (the host's own engine plug-in ran it).
void initialize();
}  // namespace QtWebEngineCore

namespace ostrel {

TesslyWebView* TesslyWebPluginEntry::createView(const TesslyWebViewOptions& options, QWidget* parent) {
    QtWebEngineCore::initialize();
    return new EngineTesslyWebView(options, parent);
}

}  // namespace ostrel
