#pragma once

// The plug-in that carries the agent console's web view on Qt WebEngine. It is built apart from
// libApp and loaded on the first console open, so a run that never opens one maps none of the
// engine.
#include "app/features/viewer/presentation/desktop/tessly_agent_page_view.h"

#include <QObject>

namespace ostrel {

class TesslyWebPluginEntry final : public QObject, public TesslyWebViewPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID OSTREL_TESSLY_WEB_PLUGIN_IID)
    Q_INTERFACES(ostrel::TesslyWebViewPlugin)
public:
    TesslyWebView* createView(const TesslyWebViewOptions& options, QWidget* parent) override;
};

}  // namespace ostrel
