#pragma once

// The friend-request pages of the desktop: searching users to add, one user's add-contact card
// with its greeting, the incoming requests, and one request with "Accept" and "Ignore".
#include "app/features/contacts/data/friend_request.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace ostrel {

class AppButton;
class DesktopSearchField;

/// Search users and agents and start a request; the search waits 400 ms after the last keystroke.
class AddFriendPageDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSearchDelay{400};

    explicit AddFriendPageDesktop(ProviderContainer& container, QWidget* parent = nullptr);

    QLineEdit* searchField() const;
    /// The ids of the hits shown, in order.
    QStringList shownIds() const { return m_shownIds; }
    /// The hint shown in place of results, empty while results or the spinner show.
    QString hint() const;
    void openAddContact(const QString& userId);

protected:
    void render() override;

private:
    void setBody(QWidget* body);

    DesktopSearchField* m_search = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
    QPointer<QWidget> m_body;
    QPointer<QLabel> m_hint;
    QStringList m_shownIds;
    ScopedTimer m_debounce;
};

/// One user's card with a greeting and the "Add friend" action.
class AddContactPage final : public ConsumerWidget {
    Q_OBJECT

public:
    static constexpr int kGreetingMaxLength = 60;

    AddContactPage(ProviderContainer& container, QString userId, std::optional<QString> greeting = std::nullopt,
                   QWidget* parent = nullptr);

    QPlainTextEdit* greetingField() const { return m_greeting; }
    /// The primary button, null while none shows.
    AppButton* primaryButton() const;
    /// The own-code note, null unless it shows.
    QLabel* ownCodeNote() const;
    /// The greeting a request goes out with: the field's trimmed text, else the self-introduction.
    QString friendRequestGreeting() const;
    void sendRequest();

protected:
    void render() override;

private:
    QString selfIntroduction() const;
    static QCoro::Task<void> runSend(QPointer<AddContactPage> self, ProviderContainer* container, QString userId,
                                     QString greeting);

    QString m_userId;
    std::optional<QString> m_preset;
    QVBoxLayout* m_headerLayout = nullptr;
    QWidget* m_headerHost = nullptr;
    QPointer<QWidget> m_header;
    QWidget* m_actionHost = nullptr;
    QPointer<AppButton> m_primary;
    QPointer<QLabel> m_ownNote;
    QPlainTextEdit* m_greeting = nullptr;
    QString m_headerKey;
    QString m_actionKey;
    bool m_sending = false;
    bool m_sent = false;
};

/// The incoming requests without blocked senders; reloaded when the page opens.
class FriendRequestsPageDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit FriendRequestsPageDesktop(ProviderContainer& container, QWidget* parent = nullptr);

    QStringList shownRequestIds() const { return m_shownIds; }
    void openRequest(const FriendRequest& request);

protected:
    void render() override;

private:
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_body;
    QStringList m_shownIds;
    bool m_shownEmpty = false;
    bool m_shownLoading = false;
};

/// One incoming request: who asks, the greeting, when, and "Accept" or "Ignore".
class FriendRequestDetailPage final : public ConsumerWidget {
    Q_OBJECT

public:
    FriendRequestDetailPage(ProviderContainer& container, FriendRequest request, QWidget* parent = nullptr);

    AppButton* acceptButton() const { return m_accept; }
    AppButton* ignoreButton() const { return m_ignore; }
    void accept();
    void ignore();

protected:
    void render() override;

private:
    static QCoro::Task<void> answer(QPointer<FriendRequestDetailPage> self, ProviderContainer* container,
                                    QString requestId, bool accepting);
    void syncButtons();

    FriendRequest m_request;
    QVBoxLayout* m_headerLayout = nullptr;
    QWidget* m_headerHost = nullptr;
    QPointer<QWidget> m_header;
    QString m_headerKey;
    AppButton* m_accept = nullptr;
    AppButton* m_ignore = nullptr;
    bool m_accepting = false;
    bool m_rejecting = false;
};

}  // namespace ostrel
