#pragma once

// Removing members: the participants the user may remove (an admin only plain members, the owner
// admins too, nobody themself or the owner), several at a time, one request after another.
#include "app/features/chat/data/conversation_details.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <QStringList>
#include <qcoro/qcorotask.h>

class QStackedLayout;
class QVBoxLayout;

namespace ostrel {

class AppButton;
class FriendMultiPickerBody;
class FrostedAppBar;
struct GroupMemberBatchOutcome;

/// Who `myId` may remove among `participants`, in their order.
QList<ConversationParticipant> removableGroupMembers(const QList<ConversationParticipant>& participants,
                                                     const QString& myId);

class GroupMemberRemovePage final : public ConsumerWidget {
    Q_OBJECT

public:
    GroupMemberRemovePage(ProviderContainer& container, QString chatId, QWidget* parent = nullptr);

    const QStringList& selectedIds() const { return m_selected; }
    bool submitting() const { return m_submitting; }
    QString title() const;
    /// The list of removable members; null while there is none to show.
    FriendMultiPickerBody* body() const { return m_body; }
    /// The "No members to remove" state; null while it is not shown.
    QWidget* noneRemovable() const { return m_none; }
    AppButton* confirmButton() const { return m_confirm; }

    void toggle(const QString& userId);
    void confirm();

protected:
    void render() override;
    /// The page knows whether it sits in a sheet only once it is shown there.
    void showEvent(QShowEvent* event) override;

private:
    friend QCoro::Task<void> runGroupMemberRemoval(QPointer<GroupMemberRemovePage> page, QStringList userIds);
    void finish(const GroupMemberBatchOutcome& outcome);
    void sync();

    QString m_chatId;
    QVBoxLayout* m_column;
    FrostedAppBar* m_bar = nullptr;
    QStackedLayout* m_stack = nullptr;
    FriendMultiPickerBody* m_body = nullptr;
    QWidget* m_none = nullptr;
    QWidget* m_loading = nullptr;
    AppButton* m_confirm = nullptr;
    QWidget* m_footer = nullptr;
    QStringList m_selected;
    bool m_submitting = false;
    bool m_chromePlaced = false;
};

}  // namespace ostrel
