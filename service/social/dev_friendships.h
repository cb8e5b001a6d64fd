#pragma once

// Development friendships, made at start from ServiceSettings::devFriendships.
namespace ostrel::service {

class Service;

/// Makes every friendship of the setting (both ways; existing ones keep their remarks).
void createDevFriendships(Service& service);

}  // namespace ostrel::service
