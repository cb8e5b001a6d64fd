#pragma once

// The tiles of the conversation launcher: details, announcements, one's own agent, the group's
// agents, search, files, background, the agent console, and one tile per Glimlet app of one's
// own agent, laid out in at most four columns and scrolling past two and a half rows.
#include "app/features/agent/data/agent_repository.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QColor>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QScrollArea;

namespace ostrel {

class ElidedLabel;
class Scheduler;

/// What a launcher tile asks for, in the order the tiles stand.
enum class ConversationLauncherAction {
    profile,
    files,
    search,
    manage,
    groupAnnouncement,
    groupAgents,
    tesslyConsole,
    chatWallpaper,
};

/// One tile: a 56 square on `background` holding the icon (or `leading`), the label below.
class ConversationLauncherTile final : public QWidget {
    Q_OBJECT
public:
    /// `leading`, when given, is drawn instead of the icon; the tile takes it. Without a
    /// `background` the square takes the theme's hover colour.
    ConversationLauncherTile(Scheduler& scheduler, int iconCodePoint, QWidget* leading, const QString& label,
                             std::optional<QColor> background, qreal width, std::function<void()> onTap,
                             QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QString label() const;
    QWidget* leading() const { return m_leading; }

private:
    QWidget* m_leading = nullptr;
    ElidedLabel* m_label = nullptr;
};

/// A Glimlet app's tile: its favicon, and its resolved name unless that is only its host ("App").
class ConversationLauncherAppTile final : public ConsumerWidget {
    Q_OBJECT
public:
    ConversationLauncherAppTile(ProviderContainer& container, GlimletApp app, std::optional<QColor> background, qreal width,
                                std::function<void()> onTap, QWidget* parent = nullptr);

    const GlimletApp& app() const { return m_app; }
    ConversationLauncherTile* tile() const { return m_tile; }

protected:
    void render() override;

private:
    GlimletApp m_app;
    QString m_origin;
    QString m_host;
    ConversationLauncherTile* m_tile = nullptr;
};

struct ConversationLauncherGridArgs {
    /// The other party of a direct chat; empty for a group.
    QString peerId;
    QString chatId;
    bool isGroup = false;
    /// A direct chat with oneself.
    bool selfChat = false;
    /// The tiles' squares; none for the theme's hover colour, following the theme.
    std::optional<QColor> tileColor;
    std::function<void(ConversationLauncherAction)> onAction;
    std::function<void(const GlimletApp&)> onOpenApp;
    /// The base padding left and right of the tiles.
    qreal sidePadding = 20;
    bool showSearch = false;
};

class ConversationLauncherGrid final : public ConsumerWidget {
    Q_OBJECT
public:
    /// The height the tiles scroll in once there are more than two rows: two and a half rows of
    /// tiles with a small-body label, and the run gaps between them.
    static qreal cappedHeight();

    ConversationLauncherGrid(ProviderContainer& container, ConversationLauncherGridArgs args, qreal availableWidth,
                             QWidget* parent = nullptr);

    /// What a tile stands for: an action, or a Glimlet app.
    struct Entry {
        std::optional<ConversationLauncherAction> action;
        std::optional<GlimletApp> app;
        /// The tile's widget: a ConversationLauncherTile, or a ConversationLauncherAppTile.
        QWidget* widget = nullptr;
    };
    const QList<Entry>& entries() const { return m_entries; }
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    qreal tileWidth() const { return m_tileWidth; }
    /// Whether the tiles sit in the capped scrolling area.
    bool scrolls() const;
    QScrollArea* scrollArea() const { return m_scroll; }

    QSize sizeHint() const override;

Q_SIGNALS:
    /// The tiles changed (the profile or the app list arrived); the popover lays itself out again.
    void tilesChanged();

protected:
    void render() override;

private:
    struct Shape {
        QList<ConversationLauncherAction> actions;
        QList<GlimletApp> apps;
        bool operator==(const Shape&) const = default;
    };
    Shape shapeNow();
    void rebuild(const Shape& shape);
    ConversationLauncherTile* actionTile(ConversationLauncherAction action, qreal width);

    ConversationLauncherGridArgs m_args;
    qreal m_availableWidth;
    std::optional<Shape> m_shape;
    QList<Entry> m_entries;
    int m_columns = 0;
    int m_rows = 0;
    qreal m_tileWidth = 0;
    QWidget* m_content = nullptr;
    QScrollArea* m_scroll = nullptr;
};

}  // namespace ostrel
