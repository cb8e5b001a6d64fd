#pragma once

#include "app/framework/json/json_fwd.h"

#include <QString>
#include <optional>

namespace ostrel {

enum class StreamingStatus { static_, streaming, done, failed };

QString toWire(StreamingStatus status);
/// Absent or unknown text reads as static.
StreamingStatus streamingStatusFromWire(const QString& wire);

/// How far an agent's streamed reply has come. Only the service writes it, so there is no
/// serialiser.
struct StreamingState {
    StreamingStatus status = StreamingStatus::static_;
    /// The last applied delta's sequence number; 0 when none.
    qint64 sequence = 0;
    QString mutationPolicy = QStringLiteral("sealed");

    struct Changes {
        std::optional<qint64> sequence;
        std::optional<StreamingStatus> status;
    };
    StreamingState copyWith(const Changes& changes) const;

    /// Lenient: a missing or unknown "status" is static, a missing "sequence" 0, a missing
    /// "mutation_policy" "sealed".
    static StreamingState fromJson(const Json& json);

    friend bool operator==(const StreamingState&, const StreamingState&) = default;
};

}  // namespace ostrel
