#pragma once

// One signed-in installation whose chats open real timelines: the full inbound handlers, its own
// per-user database, and the real messageProvider behind the sink resolver. The chat list and the
// ask inbox are the recording stand-ins of the inbound tests. Sends go through the real pipeline:
// real REST uploads and the real connection.
#include "app/features/chat/logic/message_notifier.h"
#include "tests/e2e/inbound/inbound_device.h"

namespace ostrel::test {

class TimelineDevice final : public InboundInstallation {
public:
    using InboundInstallation::InboundInstallation;
    ~TimelineDevice() { stop(); }

    void start() {
        stop();
        // The real REST client, signed in: receipts in a group fetch the member list.
        auto secrets = secretsFile();
        std::vector<Override> overrides =
            inboundOverrides(chatMessageSinkResolverProvider.overrideWith([](Ref& ref) {
                return ChatMessageSinkResolver([ref](const QString& chatId) -> ChatTimelineSink* {
                    return &ref.container().read(messageProvider(chatId));
                });
            }));
        for (Override& o : restOverrides(secrets)) overrides.push_back(std::move(o));
        for (const Override& o : extraOverrides) overrides.push_back(o);
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        signIn(secrets);
        (void)ws();
    }
    void stop() { container.reset(); }

    MessageNotifier& timeline(const QString& chatId) { return container->read(messageProvider(chatId)); }

    /// Replace collaborators (the encryption policy and builder, say) when set before start().
    std::vector<Override> extraOverrides;
};

}  // namespace ostrel::test
