#pragma once

// What an envelope means to one local agent. Pure: wrong JSON types read as absent values, and
// nothing here throws on malformed input. The machine channel filters its own links with it too.
#include "app/features/local_agents/logic/channel/inbound_types.h"
#include "app/framework/json/json_fwd.h"

#include <QString>
#include <QStringList>

namespace ostrel {

struct Envelope;

/// The head as the filter reads it: chat id and type, and the sender when the frame has one.
InboundHead inboundHeadOf(const Envelope& envelope);

/// `ownId` is the agent's own chat user id; `payload` is the envelope's payload object.
InboundResult filterInbound(const InboundHead& head, const QString& event, const QString& ownId, const Json& payload);

/// True when the ids name the agent or "all".
bool mentionsUs(const QStringList& mentionIds, const QString& ownId);

/// Ids of a context's "mentions" list: plain strings, or the id of a map element.
QStringList mentionIdsFromContext(const Json& list);
/// Ids of the mention fragments.
QStringList mentionIdsFromFragments(const Json& fragments);

/// The attachments among the fragments that carry a url.
QList<InboundMedia> extractMedia(const Json& fragments);

/// The fragments as one text, pieces joined with no separator and the whole trimmed.
QString renderFragments(const Json& fragments);

NotifySignalAction decideSignalAction(const QString& type);

}  // namespace ostrel
