#pragma once

// A row of the chat list: avatar, name with its marks and time, the preview line and the unread
// mark. A row renders from providers keyed by its own chat id only, so other chats' changes leave
// it alone; the list recycles rows by binding them to another chat.
#include "app/features/chat/logic/chat_list_rows.h"
#include "app/framework/state/provider_watcher.h"
#include "app/framework/widgets/painted_text.h"

#include <QPointF>
#include <QWidget>
#include <functional>

class QLabel;
class QHBoxLayout;

namespace ostrel {

class DesktopRowInk;
class ElidedLabel;
class UnreadBadge;

/// One line: the marker of the preview (if any) in its colour and weight, then the text, cut with an
/// ellipsis at the end of the line.
class ChatPreviewLine final : public QWidget, public PaintedText {
    Q_OBJECT

public:
    explicit ChatPreviewLine(QWidget* parent = nullptr);

    void setContent(ChatPreviewContent content);
    const ChatPreviewContent& content() const { return m_content; }
    QString paintedText() const override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChatPreviewContent m_content;
};

class ChatListTile final : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        /// A left click, with the modifiers it was made with.
        std::function<void(const QString& chatId, Qt::KeyboardModifiers modifiers)> onTap;
        std::function<void(const QString& chatId, QPointF globalPosition)> onContextMenu;
    };

    ChatListTile(ProviderContainer& container, Callbacks callbacks, QWidget* parent = nullptr);

    /// Shows `chatId`; in search mode a hidden chat carries the "Deleted" mark.
    void bind(const QString& chatId, bool searchMode);
    const QString& chatId() const { return m_chatId; }

    /// For tests and the benchmark: how often the row rendered.
    int renderCount() const { return m_renders; }
    /// What the row shows now.
    QString nameText() const;
    QString timeText() const;
    bool showsDeletedMark() const;
    bool showsMutedIcon() const;
    bool showsPinIcon() const;
    /// The unread badge's text, "•" for the muted dot, empty without one.
    QString unreadMark() const;
    const ChatPreviewContent& previewContent() const;
    bool highlighted() const;
    bool focusLook() const;
    /// The name shown for the chat, which menus and the clipboard use.
    const QString& displayName() const { return m_name; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();
    void applyTheme();
    void setAvatar(const ChatListRowState& row, const QString& name, const QString& avatarUrl, bool agent,
                   const QString& peerId);

    ProviderContainer& m_container;
    Callbacks m_callbacks;
    ProviderWatcher m_watcher;
    QString m_chatId;
    bool m_searchMode = false;
    int m_renders = 0;
    QString m_name;
    QString m_avatarKey;
    Qt::KeyboardModifiers m_pressModifiers;

    DesktopRowInk* m_ink;
    QWidget* m_body;
    QHBoxLayout* m_avatarSlot;
    QWidget* m_avatar = nullptr;
    ElidedLabel* m_nameLabel;
    QLabel* m_deletedMark;
    QLabel* m_mutedIcon;
    QLabel* m_pinIcon;
    QLabel* m_time;
    ChatPreviewLine* m_preview;
    UnreadBadge* m_badge;
    UnreadBadge* m_dot;
};

}  // namespace ostrel
