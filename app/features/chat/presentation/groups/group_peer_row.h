#pragma once

// One member of a group as the management pages list them: the account's avatar and name (the
// user id until the account is known), an optional control at the end, and a tap.
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <functional>

class QHBoxLayout;

namespace ostrel {

class ElidedLabel;

class GroupPeerRow final : public ConsumerWidget {
    Q_OBJECT

public:
    /// `trailing` (owned) sits after the name; without `onTap` the row takes no taps of its own.
    GroupPeerRow(ProviderContainer& container, QString userId, int avatarSize, QWidget* trailing,
                 std::function<void()> onTap, QWidget* parent = nullptr);

    const QString& userId() const { return m_userId; }
    /// The name shown: the account's, else the user id.
    QString shownName() const;
    /// Fires the row's tap, as a click would.
    void activate();

protected:
    void render() override;

private:
    QString m_userId;
    int m_avatarSize;
    std::function<void()> m_onTap;
    QHBoxLayout* m_row;
    QPointer<QWidget> m_avatar;
    ElidedLabel* m_name;
    QString m_shownKey;
};

}  // namespace ostrel
