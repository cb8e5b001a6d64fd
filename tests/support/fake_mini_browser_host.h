#pragma once

// The host's side of the "minibrowser" channel for tests of the app's side: every call is recorded
// and answered by `answer`, or, while `held` is set, only when the test settles it.
#include "app/framework/async/shared_completion.h"
#include "app/framework/channels/method_channel.h"

#include <QList>
#include <functional>

namespace ostrel::test {

class FakeMiniBrowserHost {
public:
    explicit FakeMiniBrowserHost(MethodChannelBus& bus) {
        bus.setHandler(ChannelSide::Host, MethodChannelBus::fullName(QStringLiteral("minibrowser")),
                       [this](MethodCall call) { return handle(std::move(call)); });
    }
    FakeMiniBrowserHost(const FakeMiniBrowserHost&) = delete;
    FakeMiniBrowserHost& operator=(const FakeMiniBrowserHost&) = delete;

    /// The calls of one method, in order.
    QList<MethodCall> callsOf(const QString& method) const {
        QList<MethodCall> found;
        for (const MethodCall& call : calls)
            if (call.method == method) found << call;
        return found;
    }

    QList<MethodCall> calls;
    bool held = false;
    /// The answers of held calls, in order.
    QList<SharedCompletion<QVariant>> waiting;
    /// Throw PlatformException to answer with a channel error.
    std::function<QVariant(const MethodCall&)> answer = [](const MethodCall&) { return QVariant(); };

private:
    QCoro::Task<QVariant> handle(MethodCall call) {
        calls << call;
        if (!held) co_return answer(call);
        const SharedCompletion<QVariant> pending;
        waiting << pending;
        auto waitingForTest = pending.wait();
        co_return co_await waitingForTest;
    }
};

}  // namespace ostrel::test
