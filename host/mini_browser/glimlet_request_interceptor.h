#pragma once

#include <QWebEngineUrlRequestInterceptor>

namespace ostrel::host {

/// Blocks every request of a Glimlet profile whose scheme is not a web scheme (glimletSchemeAllowed).
class GlimletRequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

}  // namespace ostrel::host
