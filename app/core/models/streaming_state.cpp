/*
 * Translates the streaming status to and from its wire text, reads the state from JSON and makes
 * changed copies of it.
 */
#include "app/core/models/streaming_state.h"

#include "app/core/models/json_fields.h"
#include "app/framework/json/json.h"

namespace ostrel {

QString toWire(StreamingStatus status) {
    switch (status) {
    case StreamingStatus::static_: return QStringLiteral("static");
    case StreamingStatus::streaming: return QStringLiteral("streaming");
    case StreamingStatus::done: return QStringLiteral("done");
    case StreamingStatus::failed: return QStringLiteral("failed");
    }
    // Reached only by a value outside the four enumerators, such as one made by a cast.
    return QStringLiteral("static");
}

StreamingStatus streamingStatusFromWire(const QString& wire) {
    if (wire == QLatin1String("streaming")) return StreamingStatus::streaming;
    if (wire == QLatin1String("done")) return StreamingStatus::done;
    if (wire == QLatin1String("failed")) return StreamingStatus::failed;
    return StreamingStatus::static_;
}

StreamingState StreamingState::copyWith(const Changes& changes) const {
    StreamingState copy = *this;
    // The optional itself is tested, not its value, so a change to sequence 0 is applied; an empty
    // one keeps the current value.
    if (changes.sequence) copy.sequence = *changes.sequence;
    if (changes.status) copy.status = *changes.status;
    return copy;
}

StreamingState StreamingState::fromJson(const Json& json) {
    StreamingState state;
    state.status = streamingStatusFromWire(jsonString(json, "status"));
    if (const Json* sequence = jsonfields::present(json, "sequence"))
        state.sequence = jsonfields::truncatedNumber(*sequence).value_or(0);
    state.mutationPolicy = jsonOptString(json, "mutation_policy").value_or(QStringLiteral("sealed"));
    return state;
}

}  // namespace ostrel
