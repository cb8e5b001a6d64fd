/*
 * Blocks a request whose scheme is not on the policy's list and leaves others untouched.
 */
#include "host/mini_browser/glimlet_request_interceptor.h"

#include "host/mini_browser/glimlet_policy.h"

namespace ostrel::host {

void GlimletRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (!glimletSchemeAllowed(info.requestUrl().scheme())) info.block(true);
}

}  // namespace ostrel::host
