#pragma once

// The list body every people-and-chats picker shares (creating a group, group members, forward
// targets, the contact picker): a search field, an optional header band and the matching entries.
// The body never changes the selection: it reports toggles, and the page decides what they mean
// and hands the new selection back.
#include "app/core/models/picker_entry.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedLayout;

namespace ostrel {

class AppBarSearchField;
class ElidedLabel;
class ProviderContainer;
class VirtualList;

/// An entry's picture: the group avatar for kind "group", the self-note avatar for "self", else
/// the unified avatar (the agent look for "agent") with the name's first letter or "?".
class PickerEntryAvatar : public QWidget {
    Q_OBJECT

public:
    PickerEntryAvatar(ProviderContainer& container, const PickerEntry& entry, qreal size, QWidget* parent = nullptr);

    /// Rebuilds the picture only when what it shows changed.
    void setEntry(const PickerEntry& entry);
    QWidget* picture() const { return m_picture; }
    QSize sizeHint() const override;

private:
    void rebuild();

    ProviderContainer& m_container;
    PickerEntry m_entry;
    qreal m_size;
    QWidget* m_picture = nullptr;
};

/// The round selection mark of a row: a 20 × 20 accent circle with a check when selected, a ring
/// in tertiary text otherwise; locked, the check sits on a muted circle.
class PickerCheck : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSize = 20;

    explicit PickerCheck(bool selected = false, bool locked = false, QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    bool isLocked() const { return m_locked; }
    void setState(bool selected, bool locked);
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected;
    bool m_locked;
};

/// How every row of a body looks beyond its entry and selection.
struct PickerRowOptions {
    /// One pick ends the choice: only the chosen row shows its mark.
    bool singleSelect = false;
    /// Rows whose selection cannot change show the locked mark.
    QSet<QString> lockedIds;
};

struct FriendMultiPickerOptions {
    QList<PickerEntry> entries;
    QSet<QString> selectedIds;
    /// Called with the id of the row tapped.
    std::function<void(const QString&)> onToggle;
    /// A band above the list.
    std::optional<QString> headerText;
    QString searchHint;
    /// Shown without entries; "No contacts" when absent.
    std::optional<QString> emptyText;
    /// Shown when the query matches nothing; "No matching contacts" when absent.
    std::optional<QString> noMatchText;
    PickerRowOptions rowOptions;
};

class FriendMultiPickerBody : public QWidget {
    Q_OBJECT

public:
    FriendMultiPickerBody(ProviderContainer& container, FriendMultiPickerOptions options, QWidget* parent = nullptr);
    ~FriendMultiPickerBody() override;

    void setEntries(QList<PickerEntry> entries);
    /// The query and the filtered list stay as they are.
    void setSelectedIds(QSet<QString> selectedIds);

    /// The search text, trimmed.
    const QString& query() const { return m_query; }
    /// The ids of the rows the query lets through, in the entries' order.
    QStringList shownIds() const;
    QLineEdit* searchField() const;
    VirtualList* list() const { return m_list; }
    /// The empty or no-match text; null while rows are shown.
    QLabel* placeholder() const;
    /// The built row widget of `id`, null when it is not built.
    QWidget* rowFor(const QString& id) const;

private:
    class Rows;

    void applyQuery(const QString& text);
    void refilter();

    ProviderContainer& m_container;
    FriendMultiPickerOptions m_options;
    QString m_query;
    QList<PickerEntry> m_shown;
    std::unique_ptr<Rows> m_rows;
    AppBarSearchField* m_search = nullptr;
    QStackedLayout* m_stack = nullptr;
    VirtualList* m_list = nullptr;
    QLabel* m_placeholder = nullptr;
};

}  // namespace ostrel
