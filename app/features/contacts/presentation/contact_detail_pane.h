#pragma once

// The right pane of the contacts tab on a wide window: the selected friend's card, or a
// placeholder while nothing is selected or the friend is not in the list.
#include "app/core/models/friendship.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;

namespace ostrel {

class AppButton;

/// A friend's picture, name (with the agent badge), bio and a "Send message" button that opens the
/// direct chat with the friend in the chat tab.
class ContactCard final : public QWidget {
    Q_OBJECT

public:
    ContactCard(ProviderContainer& container, const Friendship& friendship, QWidget* parent = nullptr);

    const Friendship& friendship() const { return m_friend; }
    AppButton* sendMessageButton() const { return m_send; }

private:
    void sendMessage();
    static QCoro::Task<void> startChat(ProviderContainer* container, QPointer<ContactCard> card, Friendship friendship);

    ProviderContainer& m_container;
    Friendship m_friend;
    AppButton* m_send = nullptr;
    bool m_starting = false;
};

class ContactDetailPane final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit ContactDetailPane(ProviderContainer& container, QWidget* parent = nullptr);

    /// The placeholder text shown, or null while a card is shown.
    QLabel* placeholder() const;
    ContactCard* card() const { return m_card; }

protected:
    void render() override;

private:
    void showPlaceholder(const QString& text);

    QLabel* m_placeholder = nullptr;
    QPointer<ContactCard> m_card;
    /// The language the card was written in.
    QString m_cardLanguage;
};

}  // namespace ostrel
