#pragma once

// Finding (or creating) the conversation with one user or agent, and the user's own notes chat.
#include <QString>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AgentRepository;
class ChatListNotifier;
class ProfileRepository;
class ProviderContainer;

struct DirectChat {
    QString chatId;
    QString peerId;
    friend bool operator==(const DirectChat&, const DirectChat&) = default;
};

/// An "agt_" target is an agent: its account's user id is the peer (the target itself when the
/// agent cannot be read). A chat already in the list wins, then the service's existing direct
/// chat, then a new one; only the creation's failure reaches the caller. `agents` may be null;
/// `profiles` is null only when signed out, and then a chat not in the list fails with AppException;
/// `chats` may be disposed while this runs.
QCoro::Task<DirectChat> resolveDirectChat(ChatListNotifier* chats, AgentRepository* agents, ProfileRepository* profiles,
                                          QString targetId);
QCoro::Task<QString> resolveDirectChatId(ChatListNotifier* chats, AgentRepository* agents, ProfileRepository* profiles,
                                         QString targetId);
/// resolveDirectChatId with the chat list and the repositories `container` holds now.
QCoro::Task<QString> resolveDirectChatIdIn(ProviderContainer* container, QString targetId);
/// The own notes chat, put into the list at once and described by the service in the background.
QCoro::Task<QString> resolveSelfChatId(ChatListNotifier* chats, ProfileRepository* profiles);

}  // namespace ostrel
