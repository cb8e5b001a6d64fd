#pragma once

// The chosen targets of a picker as a horizontal strip of avatar chips; tapping a chip removes it.
// Empty, the strip takes no space.
#include "app/core/models/picker_entry.h"

#include <QAbstractButton>
#include <QList>
#include <QScrollArea>
#include <functional>

class QHBoxLayout;

namespace ostrel {

class PickerEntryAvatar;
class ProviderContainer;

/// One chosen target: its avatar at 32 inside 6 of padding, with a remove badge at the top right.
/// Announced as a button "Remove <name>".
class SelectedTargetChip final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kAvatarSize = 32;
    static constexpr int kPadding = 6;

    SelectedTargetChip(ProviderContainer& container, const PickerEntry& entry, QWidget* parent = nullptr);

    const QString& entryId() const { return m_id; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_id;
};

class SelectedTargetsStrip final : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int kHeight = 44;

    SelectedTargetsStrip(ProviderContainer& container, std::function<void(const QString&)> onRemove,
                         QWidget* parent = nullptr);

    /// The chosen entries, in the order to show them.
    void setEntries(const QList<PickerEntry>& entries);
    /// The chips' entry ids, in order.
    QStringList shownIds() const;
    QList<SelectedTargetChip*> chips() const;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    ProviderContainer& m_container;
    std::function<void(const QString&)> m_onRemove;
    QWidget* m_row;
    QHBoxLayout* m_layout;
};

}  // namespace ostrel
