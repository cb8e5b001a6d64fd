#include "app/main/tessly_agent_page_install.h"

#include "app/features/viewer/logic/tessly_agent_page.h"
#include "app/features/viewer/presentation/desktop/tessly_agent_page_view.h"
#include "app/framework/paths/app_plugin_path.h"
#include "app/framework/state/providers.h"

#include <QPluginLoader>

namespace ostrel {

QString tesslyWebPluginPath() { return appPluginPath(QStringLiteral("libostrel_tessly_web.so")); }

TesslyWebView* createTesslyWebView(const TesslyWebViewOptions& options, QWidget* parent) {
    // One attempt per process: a plug-in that failed to load does not load on a second try.
    static TesslyWebViewPlugin* const plugin = [] () -> TesslyWebViewPlugin* {
        QPluginLoader loader(tesslyWebPluginPath());
        loader.setLoadHints(QLibrary::PreventUnloadHint);
        auto* root = qobject_cast<TesslyWebViewPlugin*>(loader.instance());
        if (!root) qWarning().noquote() << "[tessly] no web view:" << loader.errorString();
        return root;
    }();
    return plugin ? plugin->createView(options, parent) : nullptr;
}

Override tesslyAgentPageOverride() {
    return tesslyAgentPageProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        return TesslyAgentPageFactory([container](const QString& agentId, const QString& accessToken) -> QWidget* {
            return new TesslyAgentPage(*container, agentId, accessToken, &createTesslyWebView);
        });
    });
}

}  // namespace ostrel
