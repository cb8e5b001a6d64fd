#pragma once

// The agent console page behind tesslyAgentPageProvider, with its web view from the plug-in that
// carries Qt WebEngine, loaded on the first open.
#include "app/framework/state/provider.h"

#include <QString>

class QWidget;

namespace ostrel {

class TesslyWebView;
struct TesslyWebViewOptions;

/// Where the plug-in is looked for: next to libApp.
QString tesslyWebPluginPath();
/// The plug-in's view; null when the plug-in cannot be loaded (tried once per process).
TesslyWebView* createTesslyWebView(const TesslyWebViewOptions& options, QWidget* parent);

Override tesslyAgentPageOverride();

}  // namespace ostrel
