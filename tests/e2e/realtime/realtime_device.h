#pragma once

// One signed-in installation of the app against the in-process stand-in service: its own provider
// container, preferences file and message store, a real socket to the service, and a tap on that
// socket that records every frame the client sends and can hide chosen inbound events from it.
#include "tests/e2e/signed_in_device.h"

namespace ostrel::test {

class RealtimeDevice final : public SignedInDevice {
public:
    RealtimeDevice(ServiceFixture& fixture, QString userId, QString deviceId)
        : SignedInDevice(fixture, std::move(userId), std::move(deviceId)) {
        reopenPreferences();
    }
    ~RealtimeDevice() { stop(); }

    /// Builds the app side and lets it connect (signed in as `userId`).
    void start() {
        stop();
        std::vector<Override> overrides = serviceConnection();
        overrides.push_back(inboundFrameStoreProvider.overrideWithValue(store));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        setCurrentUserId(*container, userId);
        (void)ws();
    }
    /// The app quits: its connection closes with it.
    void stop() { container.reset(); }
    /// A new process reads the preferences file afresh.
    void reopenPreferences() { openPreferences(false); }

    WsConnStatus status() { return ws().state().status; }

    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
};

/// A chat message from `senderId` as the service relays it into a queue.
inline Envelope chatMessage(const QString& chatId, const QString& senderId, const QString& messageId) {
    return frame(QStringLiteral("message.send"), {{"message_id", messageId}, {"message", {{"body", {{"fragments", Json::array()}}}}}},
                 {{"chat_id", chatId},
                  {"chat_type", "direct"},
                  {"to", {{"id", chatId}, {"type", "direct"}}},
                  {"sender", {{"id", senderId}, {"type", "user"}}}});
}

}  // namespace ostrel::test
