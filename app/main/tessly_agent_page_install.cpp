#include "app/main/tessly_agent_page_install.h"

#include "app/features/viewer/logic/tessly_agent_page.h"
#include "app/features/viewer/presentation/desktop/tessly_agent_page_view.h"
#include "app/framework/state/providers.h"

#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>
#include <dlfcn.h>

namespace ostrel {

QString tesslyWebPluginPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&tesslyWebPluginPath), &info) == 0 || !info.dli_fname) return {};
    const QFileInfo library(QString::fromLocal8Bit(info.dli_fname));
    return library.absoluteDir().filePath(QStringLiteral("libostrel_tessly_web.so"));
}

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
