/*
 * Joins the agent console page to a web view that lives in a separately loaded plug-in. The
 * override yields a factory, and each page the factory makes receives createTesslyWebView as a
 * function pointer, so the override itself loads no plug-in. The first call of that function loads
 * it, and later calls reuse the result, null included.
 */
#include "app/main/tessly_agent_page_install.h"

#include "app/features/viewer/logic/tessly_agent_page.h"
#include "app/features/viewer/presentation/desktop/tessly_agent_page_view.h"
#include "app/framework/paths/app_plugin_path.h"
#include "app/framework/state/providers.h"


namespace ostrel {

namespace {
constexpr char kTesslyWebPluginFile[] = "libostrel_tessly_web.so";
}  // namespace

QString tesslyWebPluginPath() { return appPluginPath(QString::fromLatin1(kTesslyWebPluginFile)); }

TesslyWebView* createTesslyWebView(const TesslyWebViewOptions& options, QWidget* parent) {
    // One attempt per process: a plug-in that failed to load does not load on a second try.
    static TesslyWebViewPlugin* const plugin = [] () -> TesslyWebViewPlugin* {
        QString failure;
        // The cast also gives null for a root object of another type, so that case ends in the
        // same warning.
        auto* root = qobject_cast<TesslyWebViewPlugin*>(loadAppPlugin(QString::fromLatin1(kTesslyWebPluginFile), &failure));
        if (!root) qWarning().noquote() << "[tessly] no web view:" << failure;
        return root;
    }();
    return plugin ? plugin->createView(options, parent) : nullptr;
}

Override tesslyAgentPageOverride() {
    return tesslyAgentPageProvider.overrideWith([](Ref& ref) {
        // The factory is called after this callback has returned, so it keeps the container's
        // address instead of the ref; the container must outlive the factory.
        ProviderContainer* container = &ref.container();
        return TesslyAgentPageFactory([container](const QString& agentId, const QString& accessToken) -> QWidget* {
            return new TesslyAgentPage(*container, agentId, accessToken, &createTesslyWebView);
        });
    });
}

}  // namespace ostrel
