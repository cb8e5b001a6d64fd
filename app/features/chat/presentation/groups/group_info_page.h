#pragma once

// A group's information page: its members, avatar, name, description, announcements and IM ID,
// the entries to agent and group management, the user's nickname in the group, mute, and leaving
// or dissolving. It keeps no copy of the details: every change it makes refetches them.
#include "app/core/services/shell/page_navigator.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/features/chat/presentation/groups/group_member_gating.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class QScrollArea;
class QVBoxLayout;

namespace ostrel {

class GroupInfoMemberGrid;

/// Asks for the user's nickname in the group and saves it when it changed.
QCoro::Task<void> editMyGroupNickname(ProviderContainer* container, PageContext page, QString chatId,
                                      QString currentNickname);

class GroupInfoPage final : public ConsumerWidget {
    Q_OBJECT

public:
    GroupInfoPage(ProviderContainer& container, QString chatId, QString title, QWidget* parent = nullptr);

    const QString& chatId() const { return m_chatId; }
    /// Of the details shown last; absent before they arrive.
    const std::optional<ConversationDetails>& shownDetails() const { return m_details; }
    GroupMemberGating gating() const { return m_gating; }
    bool uploadingAvatar() const { return m_uploadingAvatar; }
    /// The row or cell named `key` ("group-avatar", "group-name", "group-description",
    /// "group-announcements", "group-im-id", "group-agents", "group-manage", "group-nickname",
    /// "group-mute", "group-dissolve", "group-leave"); null when not shown.
    QWidget* part(const QString& key) const;
    GroupInfoMemberGrid* memberGrid() const;

    /// The actions of the rows, as a tap runs them.
    void tapAvatar();
    void changeGroupAvatar();
    void renameGroup();
    void editNickname();
    void openAnnouncements();
    void leaveGroup();
    void dissolveGroup();

protected:
    void render() override;

private:
    friend class GroupInfoActions;

    void rebuild(const ConversationDetails& details, const QString& myId, bool showAgents);
    void setUploadingAvatar(bool uploading);
    PageContext pageContext();

    QString m_chatId;
    QString m_title;
    QVBoxLayout* m_layout;
    bool m_chromeDecided = false;
    QPointer<QWidget> m_body;
    QPointer<QScrollArea> m_scroll;
    std::optional<ConversationDetails> m_details;
    QString m_shownKey;
    QString m_shownName;
    QString m_myNickname;
    QString m_myId;
    bool m_showAgents = false;
    GroupMemberGating m_gating;
    bool m_uploadingAvatar = false;
};

}  // namespace ostrel
