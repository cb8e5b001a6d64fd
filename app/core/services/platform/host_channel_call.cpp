#include "app/core/services/platform/host_channel_call.h"

#include "app/framework/channels/method_channel.h"

namespace ostrel {

QCoro::Task<void> callHostIgnoringRefusal(MethodChannelBus* bus, QString channel, QString method, QVariant arguments) {
    if (!bus) co_return;
    try {
        auto calling = bus->invoke(ChannelSide::App, std::move(channel), std::move(method), std::move(arguments));
        co_await std::move(calling);
    } catch (const PlatformException&) {
        // The host refused (a URL or a file it cannot take): nothing opens.
    } catch (const NotImplementedException&) {
        // No host side in this process.
    }
}

}  // namespace ostrel
