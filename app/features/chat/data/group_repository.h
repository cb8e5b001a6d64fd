#pragma once

// Group creation and management on the service: title, description, avatar, who may add members,
// members and their roles, the user's own group nickname, leaving and dissolving, announcements.
//
// Failures: an HTTP error answer whose body is an envelope with a string "msg" becomes an
// ApiException with that message and its "code" (a number, or a text parsed as one, else 0);
// every other failure passes through unchanged. listAnnouncements lets every failure through.
#include "app/features/chat/data/group_announcement.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ApiClient;

class GroupRepository {
public:
    explicit GroupRepository(std::shared_ptr<ApiClient> api);

    /// The new conversation's id. An empty title is not sent.
    QCoro::Task<QString> createGroup(QString title, QStringList memberIds);
    /// Each returns the value the service stored.
    QCoro::Task<QString> updateGroupTitle(QString chatId, QString title);
    QCoro::Task<QString> updateGroupDescription(QString chatId, QString description);
    QCoro::Task<QString> updateGroupAvatar(QString chatId, QString avatarUrl);
    /// "all_members" or "owner_only".
    QCoro::Task<void> setMemberAddPolicy(QString chatId, QString policy);
    QCoro::Task<void> addMember(QString chatId, QString userId);
    QCoro::Task<void> removeMember(QString chatId, QString userId);
    /// "admin" or "member".
    QCoro::Task<void> setMemberRole(QString chatId, QString userId, QString role);
    QCoro::Task<void> setMyGroupNickname(QString chatId, QString nickname);
    QCoro::Task<void> leaveGroup(QString chatId);
    QCoro::Task<void> dissolveGroup(QString chatId);

    QCoro::Task<QList<GroupAnnouncement>> listAnnouncements(QString chatId);
    QCoro::Task<GroupAnnouncement> createAnnouncement(QString chatId, QString content);
    QCoro::Task<GroupAnnouncement> editAnnouncement(QString chatId, QString announcementId, QString content);
    QCoro::Task<void> deleteAnnouncement(QString chatId, QString announcementId);

private:
    std::shared_ptr<ApiClient> m_api;
};

}  // namespace ostrel
