#pragma once

// The chats the user deleted from the chat list (which only hides them): each can be restored to
// the list or deleted from the device for good, and one action at the end clears them all.
#include "app/core/models/chat.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QList>
#include <QPointer>

class QVBoxLayout;

namespace ostrel {

class DangerActionCell;

/// Opens the page in a desktop modal sheet titled "Deleted chats".
void openDeletedChats(ProviderContainer& container, QWidget* context);

/// One deleted chat: its avatar, name and last message; a click opens its menu.
class DeletedChatRow final : public ConsumerWidget {
    Q_OBJECT

public:
    /// `onMenu` gets the row and the name it shows.
    DeletedChatRow(ProviderContainer& container, Chat chat, bool desktopRow,
                   std::function<void(QWidget* row, const QString& name)> onMenu, QWidget* parent = nullptr);

    const Chat& chat() const { return m_chat; }
    QString shownName() const { return m_name; }

protected:
    void render() override;

private:
    struct Watching;
    void openMenu();

    Chat m_chat;
    bool m_desktopRow;
    std::function<void(QWidget*, const QString&)> m_onMenu;
    QString m_name;
    QString m_shownKey;
};

class DeletedChatsPage final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit DeletedChatsPage(ProviderContainer& container, QWidget* parent = nullptr);

    /// What the body shows, for tests: the empty state, or the rows and the clear cell.
    QWidget* emptyState() const { return m_empty; }
    QList<DeletedChatRow*> rows() const;
    DangerActionCell* clearCell() const;

    /// The operations of the row menu and the clear cell.
    void restore(const QString& chatId);
    void purgeOne(const Chat& chat, const QString& name);
    void purgeAll(const QList<Chat>& chats);

protected:
    void render() override;

private:
    void openRowMenu(QWidget* row, const Chat& chat, const QString& name);

    QVBoxLayout* m_layout;
    QWidget* m_body = nullptr;
    QPointer<QWidget> m_empty;
    QPointer<DangerActionCell> m_clear;
    std::optional<QList<Chat>> m_shown;
    bool m_chromeDecided = false;
    bool m_inSheet = false;
};

}  // namespace ostrel
