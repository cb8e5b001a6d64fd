#pragma once

// Implemented by ChatListNotifier. The application entry installs the same object for
// chatListRealtimeSinkProvider and chatListInboundSinkProvider.

#include "app/core/models/chat.h"
#include "app/core/network/ws/fragment/fragment.h"
#include "app/core/providers/chat_list_realtime_sink.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// One received message as the chat list sees it.
struct IncomingChatMessage {
    QString chatId;
    qint64 emittedAtMs = 0;
    QString preview;
    QString senderId;
    QList<MentionFragment> mentions;
    std::optional<QString> chatType;
    bool isReplay = false;
};

/// The chat-list reads and operations of the inbound event handlers and the notify-signal router.
class ChatListInboundSink : public ChatListRealtimeSink {
public:
    /// Whether the chat is in the deleted set.
    virtual bool isChatDeleted(const QString& chatId) const = 0;
    /// Whether the chat is in the muted set.
    virtual bool isChatMuted(const QString& chatId) const = 0;
    /// The chat's row, when the list holds one.
    virtual std::optional<Chat> chatRow(const QString& chatId) const = 0;

    virtual QCoro::Task<void> markChatDeleted(QString chatId) = 0;
    /// Takes the chat out of the deleted set again (a message arrived for it).
    virtual QCoro::Task<void> restoreDeletedChat(QString chatId) = 0;
    virtual QCoro::Task<void> markChatRead(QString chatId) = 0;
    virtual QCoro::Task<void> applyRemoteRead(QString chatId, qint64 readAtMs) = 0;
    virtual QCoro::Task<void> refreshChatMetadata(QString chatId) = 0;
    virtual QCoro::Task<void> reconcileGroupMembership(QString chatId) = 0;
    /// Recomputes the chat's row (preview, time) after one of its messages was recalled. Every
    /// sink answers it: a silent default once left the recalled text in the running app's list.
    virtual QCoro::Task<void> recomputeAfterRecall(QString chatId) = 0;
    virtual QCoro::Task<void> onIncomingMessage(QString chatId, qint64 emittedAtMs, QString preview, QString senderId,
                                                QList<MentionFragment> mentions = {},
                                                std::optional<QString> chatType = std::nullopt,
                                                bool isReplay = false) = 0;
    /// The messages of one catch-up batch, in arrival order, as if each went through
    /// onIncomingMessage. By default they do, one after the other.
    virtual QCoro::Task<void> onIncomingMessages(QList<IncomingChatMessage> messages) {
        for (IncomingChatMessage& m : messages) {
            auto task = onIncomingMessage(std::move(m.chatId), m.emittedAtMs, std::move(m.preview), std::move(m.senderId),
                                          std::move(m.mentions), std::move(m.chatType), m.isReplay);
            co_await std::move(task);
        }
    }
};

/// Does nothing: the sink while no chat list exists.
class NullChatListInboundSink final : public ChatListInboundSink {
public:
    QCoro::Task<void> load() override { co_return; }
    QCoro::Task<void> resyncReadsOnReconnect() override { co_return; }
    void onReplayDone() override {}
    bool isChatDeleted(const QString&) const override { return false; }
    bool isChatMuted(const QString&) const override { return false; }
    std::optional<Chat> chatRow(const QString&) const override { return std::nullopt; }
    QCoro::Task<void> markChatDeleted(QString) override { co_return; }
    QCoro::Task<void> restoreDeletedChat(QString) override { co_return; }
    QCoro::Task<void> markChatRead(QString) override { co_return; }
    QCoro::Task<void> applyRemoteRead(QString, qint64) override { co_return; }
    QCoro::Task<void> refreshChatMetadata(QString) override { co_return; }
    QCoro::Task<void> reconcileGroupMembership(QString) override { co_return; }
    QCoro::Task<void> recomputeAfterRecall(QString) override { co_return; }
    QCoro::Task<void> onIncomingMessage(QString, qint64, QString, QString, QList<MentionFragment>,
                                        std::optional<QString>, bool) override {
        co_return;
    }
};

/// The chat list as the inbound handlers see it; a null sink until the entry installs one.
extern const Provider<std::shared_ptr<ChatListInboundSink>> chatListInboundSinkProvider;

}  // namespace ostrel
