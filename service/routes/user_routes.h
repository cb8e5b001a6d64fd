#pragma once

namespace ostrel::service {

class Service;

/// The signed-in user and other users, under "/v1/users" (token needed):
/// - GET me: the own record; PATCH me {"locale": text}: changes the language;
/// - GET {id}: another user's public profile (no phone or e-mail); code 404 for an unknown id.
void registerUserRoutes(Service& service);

}  // namespace ostrel::service
