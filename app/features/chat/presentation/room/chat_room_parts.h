#pragma once

// What the chat room page decides from its state without widgets: the composer's reach to an
// agent peer, why the peer can no longer be written to, the typing line of the header, and how a
// draft that arrives with a link joins what the user had not sent yet. Plus the header and the
// standing banner the page shows.
#include <QHash>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QHBoxLayout;

namespace ostrel {

class AppLocalizations;
class AppBarActionIcon;
struct Presence;

/// Whether the composer can reach the chat's agent peer.
enum class AgentReach { ready, connecting, offline };

/// A direct chat with an agent peer waits for its presence; a recently paired agent is given
/// time to come online. Every other chat is ready.
AgentReach agentReachOf(bool directAgentPeer, const Presence& presence, bool recentlyPaired);

/// Why the peer of a direct chat can no longer be written to.
enum class PeerGone { notFriend, account, agent };

/// What the peer-gone banner says for `gone`.
QString peerGoneText(const AppLocalizations& l10n, PeerGone gone);

/// The composer text when the chat opens: the unsent text kept for the chat, with a draft that
/// came with the link after it on a new line. A route draft the stored text already ends with adds
/// nothing, so opening the same link again does not repeat it.
QString mergeRouteDraft(const QString& stored, const std::optional<QString>& routeDraft);

/// One person typing in a group, as the header names them.
struct ChatTypist {
    QString name;
    bool isAgent = false;
};

struct ChatTypingInputs {
    /// Chat id + "::" + user id -> expiry in epoch milliseconds.
    QHash<QString, qint64> entries;
    QString chatId;
    QString selfId;
    qint64 nowMs = 0;
    bool isGroup = false;
    bool peerIsAgent = false;
    bool agentThinking = false;
    /// Groups: the name and kind of a member.
    std::function<ChatTypist(const QString& userId)> typistOf;
};

/// The header's typing line, empty when nobody types. Entries count while their expiry is later
/// than now; a group ignores the user's own entry and empty ids; an agent peer is "thinking" by
/// its own flag, never by typing entries.
QString chatTypingText(const AppLocalizations& l10n, const ChatTypingInputs& inputs);

/// The room's top bar: the centred title (with the group's member count beside it) over the
/// status line, a back button on the route page, and the actions on the right: a slot for the
/// chat's encryption icon and the "more" button.
class ChatRoomHeader final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;

    ChatRoomHeader(bool routePage, std::function<void()> onBack, std::function<void()> onMore, QWidget* parent = nullptr);

    /// `count` shows as "  (count)" after the name, kept out of the centring.
    void setTitle(const QString& title, std::optional<int> count);
    /// Typing text (secondary) or presence: online (accent dot and text) or last seen.
    enum class StatusKind { none, typing, online, lastSeen };
    void setStatus(StatusKind kind, const QString& text);
    /// Enabled and accented when the chat has a peer or is a group; the tooltip says what it opens.
    void setMoreEnabled(bool enabled, const QString& tooltip);
    /// Puts `icon` before the "more" button, replacing any earlier one; null empties the slot.
    void setIcon(QWidget* icon);
    /// Puts `line` (a local agent's activity) in the status row; while it shows, the typing or
    /// presence text gives way to it.
    void setActivityLine(QWidget* line);
    void setActivityLineShowing(bool showing);
    QWidget* activityLine() const { return m_activityLine; }

    /// The whole title; the label shows it elided when the bar is narrow.
    const QString& title() const { return m_fullTitle; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* countLabel() const { return m_count; }
    QLabel* statusLabel() const { return m_status; }
    StatusKind statusKind() const { return m_statusKind; }
    AppBarActionIcon* moreButton() const { return m_more; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyTheme();
    void place();

    bool m_routePage;
    QString m_fullTitle;
    QWidget* m_back = nullptr;
    QWidget* m_titleColumn;
    QLabel* m_title;
    QLabel* m_count;
    QLabel* m_countTwin;
    QWidget* m_dot;
    QLabel* m_status;
    QWidget* m_actions;
    QHBoxLayout* m_actionsRow;
    QWidget* m_icon = nullptr;
    QHBoxLayout* m_statusRow = nullptr;
    QWidget* m_activityLine = nullptr;
    bool m_activityShowing = false;
    AppBarActionIcon* m_more;
    StatusKind m_statusKind = StatusKind::none;
};

/// A full-width warning strip: the icon, the text, and an optional text action after it.
class ChatStandingBanner final : public QWidget {
    Q_OBJECT
public:
    ChatStandingBanner(const QString& text, const QString& actionLabel, std::function<void()> onAction,
                       QWidget* parent = nullptr);

    QString text() const;
    QWidget* actionButton() const { return m_action; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTheme();

    QLabel* m_text;
    QWidget* m_action = nullptr;
};

}  // namespace ostrel
