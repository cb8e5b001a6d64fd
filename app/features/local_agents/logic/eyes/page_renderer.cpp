#include "app/features/local_agents/logic/eyes/page_renderer.h"

namespace ostrel {

QString renderMemoryKey(const QUrl& url) {
    QString host = url.host().toLower();
    if (host.startsWith(QLatin1String("www."))) host.remove(0, 4);
    return host;
}

}  // namespace ostrel
