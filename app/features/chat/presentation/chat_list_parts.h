#pragma once

// The smaller pieces of the chat list column: the mark-all-read button the shell puts in the list
// header, the guide shown without chats, the "Deleted chats" entry and the paging footer.
#include "app/framework/async/alive.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QWidget>
#include <functional>

class QAbstractButton;
class QLabel;

namespace ostrel {

class CircularProgressIndicator;
class Scheduler;

/// Marks every chat read after a confirmation. Hidden while fewer than three chats are unread.
class SweepUnreadButton final : public ConsumerWidget {
    Q_OBJECT

public:
    /// The compact form is 36 × 36 with a 16 icon, the normal one 44 × 44 with a 20 icon and 6 of
    /// padding on the right.
    SweepUnreadButton(ProviderContainer& container, bool compact, QWidget* parent = nullptr);

    QAbstractButton* button() const { return m_button; }
    static constexpr int kMinimumUnreadChats = 3;

protected:
    void render() override;

private:
    void press();

    bool m_compact;
    int m_unreadChats = 0;
    QAbstractButton* m_button;
    AliveFlag m_alive;
};

/// What a user without chats sees: a prompt to connect an agent and the button that registers one.
class ChatListEmptyGuide final : public QWidget {
    Q_OBJECT

public:
    explicit ChatListEmptyGuide(std::function<void()> onRegister, QWidget* parent = nullptr);

    QAbstractButton* registerButton() const { return m_register; }

private:
    QAbstractButton* m_register;
};

/// The full-width "Deleted chats" row at the end of the list.
class DeletedChatsEntryRow final : public QWidget {
    Q_OBJECT

public:
    DeletedChatsEntryRow(Scheduler& scheduler, std::function<void()> onTap, QWidget* parent = nullptr);

    QWidget* ink() const { return m_ink; }

private:
    QWidget* m_ink;
};

/// The end of a list that has more pages: a spinner while loading them, else "Load more".
class ChatListFooter final : public QWidget {
    Q_OBJECT

public:
    explicit ChatListFooter(QWidget* parent = nullptr);

    void setLoading(bool loading);
    bool loading() const { return m_loading; }

private:
    bool m_loading = false;
    QLabel* m_text;
    CircularProgressIndicator* m_spinner;
};

}  // namespace ostrel
