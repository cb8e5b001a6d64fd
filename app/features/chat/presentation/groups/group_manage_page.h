#pragma once

// The owner's page for the two settings the client governs: who may add members (shown at once
// while the change is on its way, and rolled back when refused) and who is an administrator.
#include "app/features/chat/data/conversation_details.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace ostrel {

class AsyncValueViewBase;
class GroupManageContent;
class GroupPolicyOptionRow;

class GroupManagePage final : public ConsumerWidget {
    Q_OBJECT

public:
    GroupManagePage(ProviderContainer& container, QString chatId, QWidget* parent = nullptr);
    ~GroupManagePage() override;

    const QString& chatId() const { return m_chatId; }
    /// The policy just chosen and not yet seen in refetched details.
    const std::optional<QString>& optimisticPolicy() const { return m_optimisticPolicy; }
    bool saving() const { return m_saving; }
    /// The add policy the page shows: the chosen one while it bridges to the refetch, else the details'.
    QString shownPolicy() const;
    /// The listed content; null until the details have loaded.
    GroupManageContent* content() const { return m_content; }

    void setPolicy(const QString& policy);
    /// Promotes `userId` and completes when the change and its snack are done.
    QCoro::Task<void> promoteToAdmin(QString userId);
    void removeAdmin(const QString& userId);
    void openMemberAdminPicker();

protected:
    void render() override;
    /// The page knows whether it sits in a sheet only once it is shown there.
    void showEvent(QShowEvent* event) override;

private:
    friend QCoro::Task<void> runGroupPolicyChange(QPointer<GroupManagePage> page, QString policy,
                                                  std::optional<QString> previous);
    void finishPolicyChange(const std::optional<QString>& previous, std::exception_ptr failure);
    void syncPolicy();

    QString m_chatId;
    QVBoxLayout* m_column;
    AsyncValueViewBase* m_view = nullptr;
    QPointer<GroupManageContent> m_content;
    std::shared_ptr<const ConversationDetails> m_details;
    std::optional<QString> m_optimisticPolicy;
    bool m_saving = false;
    bool m_chromePlaced = false;
    /// The details shown when the last change succeeded: newer ones end the optimistic bridge.
    std::shared_ptr<const ConversationDetails> m_detailsAtSuccess;
    bool m_awaitingRefetch = false;
};

/// One choice of the add policy: its label and, when selected, a check at the end.
class GroupPolicyOptionRow final : public QWidget {
    Q_OBJECT

public:
    GroupPolicyOptionRow(ProviderContainer& container, const QString& label, std::function<void()> onTap,
                         QWidget* parent = nullptr);

    bool selected() const { return m_selected; }
    void setState(bool selected, bool takesTaps);
    /// A tap, as a click would give it; nothing while the row takes no taps.
    void activate();

private:
    std::function<void()> m_onTap;
    QWidget* m_check;
    bool m_selected = false;
    bool m_takesTaps = true;
};

/// The body of the management page for one set of details.
class GroupManageContent final : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void(const QString&)> onPolicy;
        std::function<void()> onAddAdmin;
        std::function<void(const QString&)> onPromote;
        std::function<void(const QString&)> onDemote;
    };

    GroupManageContent(ProviderContainer& container, const ConversationDetails& details, Callbacks callbacks,
                       QWidget* parent = nullptr);

    void setPolicy(const QString& policy, bool saving);
    /// The policy rows' selection, in order: everyone, owner and admins only.
    QList<GroupPolicyOptionRow*> policyRows() const { return m_policyRows; }
    QWidget* addAdminButton() const { return m_addAdmin; }
    /// The user ids of the administrator rows and the member rows, in order.
    QStringList adminIds() const;
    QStringList memberIds() const;
    /// The left indent of the divider above the member rows; -1 without member rows.
    int memberDividerIndent() const { return m_memberDividerIndent; }

private:
    Callbacks m_callbacks;
    QList<GroupPolicyOptionRow*> m_policyRows;
    QWidget* m_addAdmin = nullptr;
    QStringList m_adminIds;
    QStringList m_memberIds;
    int m_memberDividerIndent = -1;
};

}  // namespace ostrel
