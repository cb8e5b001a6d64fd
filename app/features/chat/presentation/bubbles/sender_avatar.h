#pragma once

// The avatar next to a message: the sender's name and picture as this chat knows them (a friend's
// remark in a direct chat), with optional tap, right-click and long-press callbacks.
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPoint>
#include <QString>
#include <functional>

namespace ostrel {

class UnifiedAvatar;

struct SenderAvatarOptions {
    QString userId;
    qreal size = 32;
    /// The chat the avatar is shown in; empty outside a chat.
    QString chatId;
    /// A primary click released, with its global position.
    std::function<void(QPoint globalPosition)> onTapUp;
    /// A right click, with the display name; only while the name is known.
    std::function<void(QString displayName)> onSecondaryTap;
    /// A primary press held, with the display name; only while the name is known.
    std::function<void(QString displayName)> onLongPress;
};

class SenderAvatar : public ConsumerWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLongPress{500};

    SenderAvatar(ProviderContainer& container, SenderAvatarOptions options, QWidget* parent = nullptr);

    /// The name drawn, "?" while none is known.
    QString shownName() const;
    UnifiedAvatar* avatar() const { return m_avatar; }
    QSize sizeHint() const override;

protected:
    void render() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend struct SenderAvatarWatcher;
    bool hasCallbacks() const;

    SenderAvatarOptions m_options;
    QString m_displayName;
    UnifiedAvatar* m_avatar = nullptr;
    ScopedTimer m_longPress;
    bool m_longPressFired = false;
};

}  // namespace ostrel
