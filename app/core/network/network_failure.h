#pragma once

#include "app/core/network/api_exception.h"

#include <QNetworkReply>

namespace ostrel {

/// The transport failure kind of a Qt network error. Time-outs that our own timers detect (connect,
/// send, receive) are raised with their kind directly; Qt's own TimeoutError has no phase and
/// counts as a connection time-out.
TransportFailureKind transportFailureKindFor(QNetworkReply::NetworkError error);

/// The exception for a finished reply that failed: its error's kind, the HTTP status and body
/// when an answer arrived. Reads the remaining body of `reply`.
TransportException transportExceptionFor(QNetworkReply& reply);

}  // namespace ostrel
