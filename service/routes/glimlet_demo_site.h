#pragma once

#include "service/http/envelope.h"

#include <optional>

namespace ostrel::service {

class Service;
struct ServiceRequest;

/// Development: a demo Glimlet that the service answers for every host below
/// ServiceSettings::glimletDemoHostSuffix (chosen by the Host header, so the service's own routes
/// stay on its loopback address). Its home page holds what a Glimlet window must deal with: a link
/// within the host, a link to another Glimlet host, "mailto:", "file:" and custom-scheme links, a
/// script redirect to a custom scheme, a page with a frame of another host, window.open, a download
/// of this host named "../../x:y.desktop" and one of another host, a microphone button, a file
/// input, "/favicon.ico", and a line telling whether the "access_token" cookie came.
/// None for a request to any other host.
std::optional<HttpReply> glimletDemoSiteReply(const QString& hostSuffix, const ServiceRequest& request);

/// GET "/tessly/agents/{id}": the agent console page of the product website, for the app's
/// console sheet; it shows whether the auth bridge offered it a token.
void registerGlimletDemoSite(Service& service);

}  // namespace ostrel::service
