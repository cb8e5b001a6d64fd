#pragma once

namespace ostrel::service {

class Service;

/// GET "/v1/users/search" (token needed) with "q" and "limit" (1 to 50, default 20): people and
/// agents whose id, phone number or e-mail address is exactly "q", or whose nickname contains it
/// (ignoring case), never the caller: {"users": [{"id", "nickname", "avatar_url", "type"}]}, by
/// id. Registered before "/v1/users/{id}", which would take "search" for an id.
void registerUserSearchRoutes(Service& service);

}  // namespace ostrel::service
