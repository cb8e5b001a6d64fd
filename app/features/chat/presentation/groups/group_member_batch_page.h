#pragma once

// The part an adding page and a removing page share: choosing several members, running the
// requests one after another, and reporting what was done and what failed, which stay selected
// for another try. A page supplies its texts, its request and its list.
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace ostrel {

class AppButton;
class FriendMultiPickerBody;
class FrostedAppBar;
class GroupRepository;
struct GroupMemberBatchOutcome;

class GroupMemberBatchPage : public ConsumerWidget {
    Q_OBJECT

public:
    /// The selected members, in the order they were chosen.
    const QStringList& selectedIds() const { return m_selected; }
    bool submitting() const { return m_submitting; }
    virtual QString title() const = 0;
    FriendMultiPickerBody* body() const { return m_body; }
    AppButton* confirmButton() const { return m_confirm; }

    void toggle(const QString& userId);
    void confirm();

protected:
    /// `taskName` names the running batch in the log.
    GroupMemberBatchPage(ProviderContainer& container, QString chatId, const QString& objectName, QString taskName,
                         QWidget* parent);

    /// The request for one member; it must not hold the page, which may close while it runs.
    virtual std::function<QCoro::Task<void>(QString)> batchStep(std::shared_ptr<GroupRepository> groups) const = 0;
    virtual QString successText(qsizetype done) const = 0;
    virtual QString failureText(const GroupMemberBatchOutcome& outcome) const = 0;

    /// The page knows whether it sits in a sheet only once it is shown there.
    void showEvent(QShowEvent* event) override;
    void sync();

    const QString& chatId() const { return m_chatId; }

    QVBoxLayout* m_column;
    FriendMultiPickerBody* m_body = nullptr;
    AppButton* m_confirm = nullptr;
    QStringList m_selected;

private:
    friend QCoro::Task<void> runGroupMemberBatchPage(QPointer<GroupMemberBatchPage> page, QStringList userIds);
    void finish(const GroupMemberBatchOutcome& outcome);

    QString m_chatId;
    QString m_taskName;
    FrostedAppBar* m_bar = nullptr;
    bool m_submitting = false;
    bool m_chromePlaced = false;
};

}  // namespace ostrel
