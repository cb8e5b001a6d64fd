#include "app/core/services/web/webview_creation_guard.h"

#include "app/framework/async/event_loop.h"

#include <QCoreApplication>
#include <algorithm>

namespace ostrel {

bool isWebViewSettingsCastFailure(const QString& errorText) {
    return errorText.contains(QStringLiteral("WebSettingsWrapper cannot be cast to")) &&
           errorText.contains(QStringLiteral("ContentSettingsAdapter"));
}

WebViewCreationGuard& WebViewCreationGuard::instance() {
    static WebViewCreationGuard guard;
    return guard;
}

void WebViewCreationGuard::add(RecoveryAction action) {
    if (!action) return;
    std::lock_guard lock(m_mutex);
    m_actions.push_back(std::move(action));
}

void WebViewCreationGuard::unregister(const RecoveryAction& action) {
    std::lock_guard lock(m_mutex);
    const auto found = std::find(m_actions.begin(), m_actions.end(), action);
    if (found != m_actions.end()) m_actions.erase(found);
}

bool WebViewCreationGuard::maybeRecover(const QString& errorText) {
    RecoveryAction picked;
    {
        std::lock_guard lock(m_mutex);
        if (m_actions.empty() || !isWebViewSettingsCastFailure(errorText)) return false;
        picked = std::move(m_actions.back());
        m_actions.pop_back();
    }
    QCoreApplication* const app = QCoreApplication::instance();
    if (!app) return true;
    postMicrotask(app, [picked] { (*picked)(); });
    return true;
}

}  // namespace ostrel
