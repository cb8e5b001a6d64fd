#pragma once

// The plain members of a group, one tap away from becoming an administrator. The picker closes
// the whole sheet once a promotion has run.
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class GroupPeerRow;
class ProviderContainer;

class GroupMemberAdminPickerPage final : public QWidget {
    Q_OBJECT

public:
    using PromoteCallback = std::function<QCoro::Task<void>(QString)>;

    /// `memberIds`: the plain members, in the order the details give them.
    GroupMemberAdminPickerPage(ProviderContainer& container, QString chatId, QStringList memberIds,
                               QSet<QString> adminIds, PromoteCallback onPromote, QWidget* parent = nullptr);

    bool busy() const { return m_busy; }
    QList<GroupPeerRow*> rows() const;
    void promote(const QString& userId);

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend QCoro::Task<void> runAdminPickerPromote(QPointer<GroupMemberAdminPickerPage> page, QString userId);
    void build();

    ProviderContainer& m_container;
    QString m_chatId;
    QStringList m_memberIds;
    QSet<QString> m_adminIds;
    PromoteCallback m_onPromote;
    bool m_built = false;
    bool m_busy = false;
};

}  // namespace ostrel
