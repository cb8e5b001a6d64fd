#pragma once

// The two readers behind parseJson, open to the tests that hold them to the same answers.
#include "app/framework/json/json.h"

namespace ostrel::json_readers {

/// Reads `bytes` straight into a document, or gives nullopt where it stops: on every text that
/// is not one valid document within the depth limit, and on a few rare number forms. It never
/// accepts what parseWithSax refuses, and what it accepts is what parseWithSax builds, down to
/// the number kinds and the duplicate keys.
std::optional<Json> readDirect(QByteArrayView bytes);

/// nlohmann's own parser with a DOM builder limited to kJsonMaxDepth: the reference for every
/// verdict, and the author of every error text.
std::optional<Json> parseWithSax(QByteArrayView bytes, QString* error);

}  // namespace ostrel::json_readers
