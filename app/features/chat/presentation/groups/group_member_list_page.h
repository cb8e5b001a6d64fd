#pragma once

// Every member of a group, owners first, with a search over the names shown; a tap opens the
// member's profile.
#include "app/features/chat/data/conversation_details.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QList>
#include <QPointer>

class QStackedLayout;
class QVBoxLayout;

namespace ostrel {

class AppBarSearchField;
class FrostedAppBar;

/// One listed member and what its row shows.
struct GroupMemberEntry {
    ConversationParticipant participant;
    /// The group nickname, else the account name, else "User".
    QString name;
    /// The account's own name; empty while unknown.
    QString accountName;
    QString avatarUrl;
    bool isAgent = false;
    bool gone = false;
    friend bool operator==(const GroupMemberEntry&, const GroupMemberEntry&) = default;
};

/// A member's row: avatar, name, the agent badge and the role label of owners and admins.
class GroupMemberListRow final : public QWidget {
    Q_OBJECT

public:
    GroupMemberListRow(ProviderContainer& container, const GroupMemberEntry& entry, std::function<void()> onTap,
                       QWidget* parent = nullptr);
    /// The role label shown ("Owner", "Admin"), empty for plain members.
    QString roleLabel() const { return m_roleLabel; }
    void activate();

private:
    std::function<void()> m_onTap;
    QString m_roleLabel;
};

class GroupMemberListPage final : public ConsumerWidget {
    Q_OBJECT

public:
    GroupMemberListPage(ProviderContainer& container, QString chatId, QWidget* parent = nullptr);

    const QString& query() const { return m_query; }
    /// The entries the list shows now, in order.
    const QList<GroupMemberEntry>& shownEntries() const { return m_shown; }
    AppBarSearchField* searchField() const { return m_search; }
    QList<GroupMemberListRow*> rows() const;
    /// The centred text shown in place of the list (no match, or a failed load); null otherwise.
    QWidget* message() const;

protected:
    void render() override;
    /// The page knows whether it sits in a sheet only once it is shown there.
    void showEvent(QShowEvent* event) override;

private:
    void applyQuery(const QString& text);
    void rebuildList();
    void openProfile(const QString& userId);

    QString m_chatId;
    QVBoxLayout* m_column;
    FrostedAppBar* m_bar = nullptr;
    AppBarSearchField* m_search = nullptr;
    QStackedLayout* m_stack = nullptr;
    QPointer<QWidget> m_body;
    QString m_query;
    QList<GroupMemberEntry> m_entries;
    QList<GroupMemberEntry> m_shown;
    bool m_listed = false;
    bool m_chromePlaced = false;
    QString m_title;
};

}  // namespace ostrel
