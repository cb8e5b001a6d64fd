#pragma once

// Reading the pieces of a streamed agent reply's frames.
#include "app/core/network/ws/envelope.h"
#include "app/core/network/ws/fragment/fragment.h"
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <optional>

namespace ostrel {

/// The payload's "message_id" when it is a string, else empty; `typeError` (when given) is set
/// when a value of another type is present.
QString payloadMessageId(const Envelope& envelope, bool* typeError = nullptr);

/// The fragments a "message.add" payload adds: the top-level "fragments" (a {"kind": "text",
/// "delta": ...} element is a text fragment holding the delta), else "message"."body"."fragments".
/// Elements that cannot be read are skipped.
QList<Fragment> parseDeltaFragments(const Json& payload);

/// The payload's "streaming" object, else "message"."streaming".
std::optional<Json> parseStreamingMeta(const Json& payload);

/// `existing` with `delta` appended; a text fragment following a text fragment is joined to it.
QList<Fragment> appendTextFragments(const QList<Fragment>& existing, const QList<Fragment>& delta);

}  // namespace ostrel
