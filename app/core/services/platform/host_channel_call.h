#pragma once

// One call to the host side of a channel for something the host shows or closes by itself (a
// window, a viewer), where a refusal leaves the app nothing to do.
#include <QString>
#include <QVariant>
#include <qcoro/qcorotask.h>

namespace ostrel {

class MethodChannelBus;

/// Calls `method` on the host side of `channel` and waits for its answer. Without a bus, without a
/// host side for the channel (tests, a host built without it) or when the host refuses, nothing
/// happens; arguments the channels cannot carry are a fault of the caller and still throw.
QCoro::Task<void> callHostIgnoringRefusal(MethodChannelBus* bus, QString channel, QString method, QVariant arguments);

}  // namespace ostrel
