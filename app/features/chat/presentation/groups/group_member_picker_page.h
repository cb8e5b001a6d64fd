#pragma once

// Adding members: the user's friends who are not in the group yet, several at a time. The chosen
// ones are added one after another; the page reports what was added and what failed, and keeps
// the failed ones selected for another try.
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace ostrel {

class AppButton;
class FriendMultiPickerBody;
class FrostedAppBar;
struct GroupMemberBatchOutcome;

class GroupMemberPickerPage final : public ConsumerWidget {
    Q_OBJECT

public:
    GroupMemberPickerPage(ProviderContainer& container, QString chatId, QSet<QString> memberIds,
                          QWidget* parent = nullptr);

    /// The selected friends, in the order they were chosen.
    const QStringList& selectedIds() const { return m_selected; }
    bool submitting() const { return m_submitting; }
    QString title() const;
    FriendMultiPickerBody* body() const { return m_body; }
    AppButton* confirmButton() const { return m_confirm; }

    void toggle(const QString& userId);
    void confirm();

protected:
    void render() override;
    /// The page knows whether it sits in a sheet only once it is shown there.
    void showEvent(QShowEvent* event) override;

private:
    friend QCoro::Task<void> runGroupMemberAdding(QPointer<GroupMemberPickerPage> page, QStringList userIds);
    void finish(const GroupMemberBatchOutcome& outcome);
    void sync();

    QString m_chatId;
    QSet<QString> m_memberIds;
    QVBoxLayout* m_column;
    FrostedAppBar* m_bar = nullptr;
    FriendMultiPickerBody* m_body = nullptr;
    AppButton* m_confirm = nullptr;
    QStringList m_selected;
    bool m_submitting = false;
    bool m_chromePlaced = false;
};

}  // namespace ostrel
