#pragma once

// The members of a group as a grid of at most three rows: avatar, name and role of each, then the
// add and remove tiles the user may use, and a "View all" row when not everyone fits.
#include "app/features/chat/data/conversation_details.h"

#include <QList>
#include <QWidget>
#include <functional>

namespace ostrel {

class ProviderContainer;

class GroupInfoMemberGrid final : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void(const ConversationParticipant&)> onTapMember;
        std::function<void()> onAdd;
        std::function<void()> onRemove;
        std::function<void()> onViewAll;
    };

    static constexpr int kTileExtent = 96;
    static constexpr int kSpacing = 8;
    static constexpr qreal kTileAspect = 0.85;
    static constexpr int kMaxRows = 3;

    /// As many columns as tiles of at most 96 wide (8 apart) need to fill `width`; at least one.
    static int columnsFor(int width);
    /// How many of `members` show beside `actions` action tiles in `columns` columns.
    static int shownMembers(int members, int actions, int columns);

    /// `members` in the order to show them (owners, admins, the rest).
    GroupInfoMemberGrid(ProviderContainer& container, QList<ConversationParticipant> members, bool canAddMembers,
                        bool canRemoveMembers, Callbacks callbacks, QWidget* parent = nullptr);

    int columns() const { return m_columns; }
    /// The member tiles shown, in order.
    QList<QWidget*> memberTiles() const { return m_memberTiles; }
    QWidget* addTile() const { return m_addTile; }
    QWidget* removeTile() const { return m_removeTile; }
    /// Null unless members were cut.
    QWidget* viewAllRow() const { return m_viewAll; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild(int columns);
    void place();
    int actionCount() const { return int(m_canAdd) + int(m_canRemove); }

    ProviderContainer& m_container;
    QList<ConversationParticipant> m_members;
    bool m_canAdd;
    bool m_canRemove;
    Callbacks m_callbacks;
    int m_columns = 0;
    QList<QWidget*> m_memberTiles;
    QWidget* m_addTile = nullptr;
    QWidget* m_removeTile = nullptr;
    QWidget* m_viewAll = nullptr;
};

}  // namespace ostrel
