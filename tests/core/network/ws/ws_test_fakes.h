#pragma once

// Fakes of the realtime connection's collaborators, shared by the unit tests here and the
// end-to-end tests under tests/e2e/realtime. Header-only and without Q_OBJECT, so a test folder
// can include it without compiling it.
#include "app/core/network/ws/envelope.h"
#include "app/core/network/ws/realtime_handler_installer.h"
#include "app/core/network/ws/ws_account_hooks.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/core/providers/chat_list_realtime_sink.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/json/json.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel::test {

template <typename T>
QCoro::Task<T> ready(T value) {
    co_return value;
}

/// A frame as a test writes it: event, payload and optional extra envelope keys.
inline Envelope frame(const QString& event, Json payload = Json::object(), Json extra = Json::object()) {
    Json json = std::move(extra);
    json["event"] = event;
    if (!json.contains("emitted_at")) json["emitted_at"] = 1000;
    json["payload"] = std::move(payload);
    return Envelope::fromJson(json);
}

/// What one scripted socket saw; outlives the socket, which the client deletes after closing it.
struct ChannelLog {
    QStringList sentText;
    /// Inbound frames, where the socket records them (the end-to-end tap does).
    QStringList receivedText;
    /// How many frames had been sent at each flush().
    QList<qsizetype> flushedAfter;
    bool closed = false;

    QList<Envelope> sent() const {
        QList<Envelope> result;
        for (const QString& text : sentText) result.push_back(Envelope::decode(text.toUtf8()));
        return result;
    }
    QList<Envelope> sent(const QString& event) const { return only(sentText, event); }
    QList<Envelope> received(const QString& event) const { return only(receivedText, event); }

private:
    static QList<Envelope> only(const QStringList& texts, const QString& event) {
        QList<Envelope> result;
        for (const QString& text : texts) {
            Envelope envelope = Envelope::decode(text.toUtf8());
            if (envelope.event == event) result.push_back(std::move(envelope));
        }
        return result;
    }
};

/// A scripted socket: records what the client sends, and pushes frames or an end of stream on
/// the test's command.
class FakeChannel final : public WsChannelAdapter {
public:
    bool send(const QString& text) override {
        if (refuseSends || log->closed) return false;
        log->sentText.push_back(text);
        if (onSend) onSend(Envelope::decode(text.toUtf8()));
        return true;
    }
    void flush() override { log->flushedAfter.push_back(log->sentText.size()); }
    void close() override { log->closed = true; }
    std::optional<int> closeCode() const override { return code; }
    std::optional<QString> closeReason() const override { return reason; }

    void push(const Envelope& envelope) { pushText(dumpJsonString(envelope.toJson())); }
    void pushText(const QString& text) { Q_EMIT textReceived(text); }
    /// The service closes the socket.
    void end(std::optional<int> closeCode = std::nullopt, std::optional<QString> closeReason = std::nullopt) {
        code = closeCode;
        reason = closeReason;
        Q_EMIT streamDone();
    }
    void fail(const QString& error) { Q_EMIT streamError(error); }

    std::shared_ptr<ChannelLog> log = std::make_shared<ChannelLog>();
    bool refuseSends = false;
    std::optional<int> code;
    std::optional<QString> reason;
    std::function<void(const Envelope&)> onSend;
};

/// Makes a FakeChannel per connection attempt and keeps them for inspection. With `autoHello`
/// set, each channel challenges at once and answers "connect" with "hello-ok" on the next turn;
/// with `autoPong`, it answers pings.
class ChannelBank {
public:
    struct Hello {
        QString ackMode = QStringLiteral("dseq");
        QString ackEpoch = QStringLiteral("epoch-1");
    };

    WsV2Client::ChannelFactory factory() {
        return [this] {
            auto channel = std::make_unique<FakeChannel>();
            channels.push_back(channel.get());
            logs.push_back(channel->log);
            configure(*channel);
            return ready<std::unique_ptr<WsChannelAdapter>>(std::move(channel));
        };
    }

    /// The newest socket; only while the client has not dropped it.
    FakeChannel& last() { return *channels.back(); }
    /// What the newest socket saw, also after the client dropped it.
    ChannelLog& lastLog() { return *logs.back(); }
    int count() const { return int(channels.size()); }

    std::optional<Hello> autoHello;
    /// With autoHello: the next channels answer "connect" with "hello-fail" and these reasons.
    QStringList helloFailures;
    bool autoPong = true;
    QList<QPointer<FakeChannel>> channels;
    QList<std::shared_ptr<ChannelLog>> logs;

private:
    void configure(FakeChannel& channel) {
        if (!autoHello) return;
        const Hello hello = *autoHello;
        const bool pong = autoPong;
        const std::optional<QString> failure =
            helloFailures.isEmpty() ? std::nullopt : std::optional<QString>(helloFailures.takeFirst());
        QPointer<FakeChannel> guard(&channel);
        channel.onSend = [guard, hello, pong, failure](const Envelope& sent) {
            Envelope answer;
            if (sent.event == QLatin1String("connect") && failure) {
                answer = frame(QStringLiteral("hello-fail"), {{"reason", *failure}});
            } else if (sent.event == QLatin1String("connect")) {
                Json payload = {{"ack_mode", hello.ackMode}};
                if (!hello.ackEpoch.isEmpty()) payload["ack_epoch"] = hello.ackEpoch;
                answer = frame(QStringLiteral("hello-ok"), payload);
            } else if (sent.event == QLatin1String("ping") && pong) {
                answer = frame(QStringLiteral("pong"));
            } else {
                return;
            }
            postMicrotask(guard, [guard, answer] {
                if (guard && !guard->log->closed) guard->push(answer);
            });
        };
        postMicrotask(guard, [guard] {
            if (guard) guard->push(frame(QStringLiteral("connect.challenge"), {{"nonce", "n-1"}}));
        });
    }
};

/// The signed-in session, scripted.
class FakeAccountHooks final : public WsAccountHooks {
public:
    QCoro::Task<void> ensureValidAccessToken() override {
        ++ensureCalls;
        if (ensureFails) throw AppException(QStringLiteral("refresh endpoint down"));
        co_return;
    }
    std::optional<QString> accessToken() const override { return token; }
    QCoro::Task<bool> forceRefresh() override {
        ++forceRefreshCalls;
        if (refreshGives) token = *refreshGives;
        co_return refreshGives.has_value();
    }
    QCoro::Task<void> logout() override {
        ++logoutCalls;
        co_return;
    }
    // A copy: QCoro's promise moves from a co_returned lvalue.
    QCoro::Task<QString> deviceId() override { co_return QString(device); }

    std::optional<QString> token = QStringLiteral("token-of-user");
    QString device = QStringLiteral("device-1");
    bool ensureFails = false;
    /// The token a forced refresh stores; none means the refresh fails.
    std::optional<QString> refreshGives;
    int ensureCalls = 0;
    int forceRefreshCalls = 0;
    int logoutCalls = 0;
};

/// A message store keyed by message id: a repeated frame replaces its row, so `rows` holds one
/// entry per stored message (with the number of times it was written) and `writes` counts every
/// store call. `arrivals` lists ids in the order their first store call began. Ids in `failing`
/// are refused; ids in `held` wait until release() is called for them.
class RecordingStore final : public InboundFrameStore {
public:
    QCoro::Task<bool> store(const Envelope& envelope) override {
        const QString id = jsonString(envelope.payload.get(), "message_id");
        ++writes;
        if (!m_arrived.contains(id)) {
            m_arrived.insert(id);
            arrivals.push_back(id);
        }
        if (held.contains(id)) {
            Gate gate;
            co_await gate.wait(this, id);
        }
        if (failing.contains(id)) co_return false;
        rows[id] += 1;
        co_return true;
    }

    /// Whether a store call of `id` is waiting to be released.
    bool isWaiting(const QString& id) const { return m_waiters.contains(id); }

    void release(const QString& id) {
        held.remove(id);
        if (auto handle = m_waiters.take(id)) handle.resume();
    }

    QHash<QString, int> rows;
    QStringList arrivals;
    QSet<QString> failing;
    QSet<QString> held;
    int writes = 0;

private:
    struct Gate {
        struct Awaiter {
            RecordingStore* store;
            QString id;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) { store->m_waiters.insert(id, handle); }
            void await_resume() const noexcept {}
        };
        Awaiter wait(RecordingStore* store, const QString& id) { return Awaiter{store, id}; }
    };
    QHash<QString, std::coroutine_handle<>> m_waiters;
    QSet<QString> m_arrived;
};

/// Counts the chat-list operations the connection starts.
class CountingChatList final : public ChatListRealtimeSink {
public:
    QCoro::Task<void> load() override {
        ++loads;
        co_return;
    }
    QCoro::Task<void> resyncReadsOnReconnect() override {
        ++resyncs;
        co_return;
    }
    void onReplayDone() override { ++replayDones; }

    int loads = 0;
    int resyncs = 0;
    int replayDones = 0;
};

}  // namespace ostrel::test
