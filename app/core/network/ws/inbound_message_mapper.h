#pragma once

#include "app/core/models/message.h"
#include "app/core/models/message_reaction.h"
#include "app/core/network/ws/envelope.h"

namespace ostrel {

/// The message a chat frame carries. Never throws: unreadable parts are left out. Client message
/// id, outbound id and metadata are never taken from the frame.
Message fromWire(const Envelope& envelope);

/// Reads a context "mentions" value: bare user ids and mention fragment objects; anything else is
/// skipped.
QList<MentionFragment> mentionsFromWire(const Json& value);

/// Reads a "message.reaction" frame; the reactor defaults to the frame's sender. Absent when the
/// target message or the reactor is missing or empty.
std::optional<MessageReaction> reactionFromWire(const Envelope& envelope);

}  // namespace ostrel
