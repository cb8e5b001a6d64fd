#include "host/mini_browser/mini_browser_plugin_entry.h"

#include "host/mini_browser/glimlet_window_controller.h"
#include "host/mini_browser/mini_browser_handler.h"

namespace QtWebEngineCore {
// Exported by Qt WebEngine Core, declared in its private headers (not installed). Linked into the
// program, WebEngine runs it as the application object is made: it creates the global shared OpenGL
// context and sets Qt::AA_ShareOpenGLContexts. Loaded after that, as this plug-in is, WebEngine only
// warns that it was initialised from a plug-in, and its first page crashes in Qt 6.4. Run here, it
// makes the context late, with one more warning about the attribute; it returns at once when a
// shared context exists already.
void initialize();
}  // namespace QtWebEngineCore

namespace ostrel::host {

std::unique_ptr<MiniBrowserBackend> MiniBrowserPluginEntry::createBrowser(MiniBrowserOptions options) {
    QtWebEngineCore::initialize();
    return std::make_unique<MiniBrowserHandler>(std::move(options));
}

std::unique_ptr<GlimletWindowsBackend> MiniBrowserPluginEntry::createGlimletWindows(GlimletWindowsOptions options) {
    QtWebEngineCore::initialize();
    return std::make_unique<GlimletWindowController>(std::move(options));
}

}  // namespace ostrel::host
