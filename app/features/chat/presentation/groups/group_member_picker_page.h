#pragma once

// Adding members: the user's friends who are not in the group yet, several at a time. The chosen
// ones are added one after another; the page reports what was added and what failed, and keeps
// the failed ones selected for another try.
#include "app/features/chat/presentation/groups/group_member_batch_page.h"

#include <QSet>

namespace ostrel {

class GroupMemberPickerPage final : public GroupMemberBatchPage {
    Q_OBJECT

public:
    GroupMemberPickerPage(ProviderContainer& container, QString chatId, QSet<QString> memberIds,
                          QWidget* parent = nullptr);

    QString title() const override;

protected:
    void render() override;
    std::function<QCoro::Task<void>(QString)> batchStep(std::shared_ptr<GroupRepository> groups) const override;
    QString successText(qsizetype done) const override;
    QString failureText(const GroupMemberBatchOutcome& outcome) const override;

private:
    QSet<QString> m_memberIds;
};

}  // namespace ostrel
