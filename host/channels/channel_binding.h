#pragma once

#include "app/framework/channels/method_channel.h"

#include <QPointer>

namespace ostrel::host {

/// Routes the calls on `channel` to `handler->handle(call)`. Once the handler is gone a call gets
/// the not-implemented reply; handlers still clear the channel in their destructors.
template <typename Handler>
void bindChannel(MethodChannel& channel, Handler* handler) {
    QPointer<Handler> self(handler);
    channel.setMethodCallHandler([self, name = channel.name()](MethodCall call) -> QCoro::Task<QVariant> {
        if (!self) throw NotImplementedException(name, call.method);
        return self->handle(std::move(call));
    });
}

}  // namespace ostrel::host
