#pragma once

#include "app/framework/json/json_fwd.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <string_view>

namespace ostrel::service {

/// The one check for ids that come from clients (device, message, user and conversation ids):
/// 1-128 characters of [A-Za-z0-9._:-], and not made of dots alone. Ids travel on into paths,
/// file names and SQL parameters of clients, so no id may name a folder or climb out of one.
bool isWireId(const QString& id);

/// Most ids one request may name in a list.
inline constexpr qsizetype kMaxIdsPerRequest = 500;

/// The distinct ids of the list at `key` of `body`, in their first order; empty when `body` has
/// no such key; nullopt when the value is not a list of at most kMaxIdsPerRequest wire ids.
std::optional<QStringList> wireIdList(const Json& body, std::string_view key);

}  // namespace ostrel::service
