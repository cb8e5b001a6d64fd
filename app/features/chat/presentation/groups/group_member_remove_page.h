#pragma once

// Removing members: the participants the user may remove (an admin only plain members, the owner
// admins too, nobody themself or the owner), several at a time, one request after another.
#include "app/features/chat/data/conversation_details.h"
#include "app/features/chat/presentation/groups/group_member_batch_page.h"

class QStackedLayout;

namespace ostrel {

/// Who `myId` may remove among `participants`, in their order.
QList<ConversationParticipant> removableGroupMembers(const QList<ConversationParticipant>& participants,
                                                     const QString& myId);

class GroupMemberRemovePage final : public GroupMemberBatchPage {
    Q_OBJECT

public:
    GroupMemberRemovePage(ProviderContainer& container, QString chatId, QWidget* parent = nullptr);

    QString title() const override;
    /// The "No members to remove" state; null while it is not shown.
    QWidget* noneRemovable() const { return m_none; }

protected:
    void render() override;
    std::function<QCoro::Task<void>(QString)> batchStep(std::shared_ptr<GroupRepository> groups) const override;
    QString successText(qsizetype done) const override;
    QString failureText(const GroupMemberBatchOutcome& outcome) const override;

private:
    QStackedLayout* m_stack = nullptr;
    QWidget* m_none = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_footer = nullptr;
};

}  // namespace ostrel
