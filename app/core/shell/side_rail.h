#pragma once

// The desktop shell's side rail: the four primary tabs with their badges, the Glimlet and local
// agents entries, the history-sync slot and the user's avatar with its menu. Over its top, a
// gradient shows while the application is not active.
#include "app/core/shell/rail_badges.h"
#include "app/framework/state/provider.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <array>
#include <optional>

namespace ostrel {

namespace motion {
class Tween;
}

class GlyphRailItem;
class RailItem;
class SyncStatusIcon;
class UnreadBadge;

/// The signed-in user as the rail's avatar shows them.
struct RailAccount {
    QString userId;
    /// The nickname, else the username; empty when the user has neither.
    QString name;
    QString avatarUrl;

    friend bool operator==(const RailAccount&, const RailAccount&) = default;
};

/// From the sign-in state; equal values stop there, so the rail redraws only for a new account.
extern const Provider<RailAccount> railAccountProvider;

class SideRail final : public ConsumerWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 72;
    static constexpr int kTopGap = 48;
    static constexpr int kAvatarBox = 48;
    static constexpr int kAvatarBottom = 16;

    explicit SideRail(ProviderContainer& container, QWidget* parent = nullptr);
    ~SideRail() override;

    /// The rail's selection for the shell's location.
    void setLocation(const QString& path);

    /// -1 when no primary tab is selected.
    int selectedTabIndex() const;
    bool glimletSelected() const;
    bool localAgentsSelected() const;
    /// The primary tabs, then the Glimlet and the local agents entries.
    QList<RailItem*> items() const;
    RailBadge badgeOf(int tabIndex) const;
    QWidget* avatarBox() const { return m_avatarBox; }
    /// The background sync's entry above the avatar; 0 × 0 while nothing syncs.
    SyncStatusIcon* syncStatus() const { return m_syncStatus; }
    /// The gradient's opacity (0 while active, 1 while not), for tests to step.
    motion::Tween& inactiveFade() const { return *m_inactiveFade; }

    /// The application became active (true) or anything else.
    void setApplicationActive(bool active);
    /// Goes to `path` and reloads that tab's state, as a click on its entry does; on the entry
    /// already selected it also counts a second tap of that tab (tabDoubleTapProvider).
    void openTab(const QString& path);
    /// Opens the avatar's menu at its anchor, as a click on the avatar does.
    void openAvatarMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void render() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct TabBadge {
        RailBadge value;
        QPointer<UnreadBadge> widget;
    };
    void refreshTab(const QString& path);
    void showBadge(int tabIndex, RailBadge badge);
    void placeBadges();
    void rebuildAvatar(const RailAccount& account);
    void applyTheme();
    void placeFoot();

    std::array<GlyphRailItem*, 4> m_tabs{};
    GlyphRailItem* m_glimlet = nullptr;
    RailItem* m_localAgents = nullptr;
    SyncStatusIcon* m_syncStatus = nullptr;
    QWidget* m_avatarBox = nullptr;
    QWidget* m_avatar = nullptr;
    std::optional<RailAccount> m_account;
    QWidget* m_inactiveGradient = nullptr;
    motion::Tween* m_inactiveFade = nullptr;
    std::array<TabBadge, 4> m_badges{};
    QString m_location;
};

}  // namespace ostrel
