#pragma once

// The friendship table shared by the friendship routes, agent connection and development set-up.
#include <QString>

namespace ostrel::service {

class Service;

/// Makes `a` and `b` friends (both directions); existing rows keep their remarks.
void makeFriends(Service& service, const QString& a, const QString& b);
/// Ends the friendship in both directions.
void endFriendship(Service& service, const QString& a, const QString& b);
bool areFriends(Service& service, const QString& a, const QString& b);

}  // namespace ostrel::service
