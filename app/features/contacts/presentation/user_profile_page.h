#pragma once

// The profile of any user or agent, opened in a desktop modal: the header, the info card and the
// action cards the user may use on this person (start a chat, a remark, a friend request,
// do-not-disturb, managing an own agent, report or block, deleting the friend), and sharing the
// contact card.
#include "app/core/models/user.h"
#include "app/core/widgets/app_dialog.h"
#include "app/features/contacts/logic/profile_cards.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <QVariant>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QScrollArea;
class QVBoxLayout;

namespace ostrel {

class AppLocalizations;
class ProfileActionRow;

/// The text that shares a user's contact card: a Markdown link to the user's link, labelled with
/// the nickname less its brackets and parentheses (the id when nothing is left).
QString profileShareCardText(const QString& nickname, const QString& userId, const AppLocalizations& l10n);

class UserProfilePage final : public ConsumerWidget {
    Q_OBJECT

public:
    /// The kit's dialogs by default; tests answer them.
    struct Dialogs {
        std::function<QCoro::Task<std::optional<QString>>(QWidget*, AppInputDialogOptions)> input;
        std::function<QCoro::Task<bool>(QWidget*, AppConfirmDialogOptions)> confirm;
    };

    UserProfilePage(ProviderContainer& container, QString userId, QWidget* parent = nullptr);
    ~UserProfilePage() override;

    const QString& userId() const { return m_userId; }
    void setDialogsForTesting(Dialogs dialogs) { m_dialogs = std::move(dialogs); }

    enum class Body { loading, content, gone, error };
    Body body() const { return m_body; }
    /// What the content shows now (valid while body() is content).
    const ProfileCards& cards() const { return m_cards; }
    /// The action row titled `title`, or null.
    ProfileActionRow* actionRow(const QString& title) const;
    /// The shown display name.
    QString displayName() const { return m_displayName; }

    void startChat();
    void editRemark();
    void deleteFriend();
    void manageAgent();
    void shareCard();
    void reportOrBlock();
    void openAvatar();
    void openAddContact();

protected:
    void render() override;

private:
    friend struct ProfileWatcher;
    template <typename P>
    typename P::Value watchFor(const P& provider) {
        return watch(provider);
    }

    struct Shown {
        Body body = Body::loading;
        std::optional<UserProfile> profile;
        QString me;
        ProfileFacts facts;
        QString remark;
        QString ownerName;
        std::optional<QString> chatId;
        bool requestSent = false;
        QString error;
        QString goneName;
        QString goneAvatar;
        bool operator==(const Shown&) const = default;
    };

    void build(const Shown& shown);
    QWidget* buildHeader(const Shown& shown);
    QWidget* buildInfoCard(const Shown& shown);
    QWidget* buildGone(const Shown& shown);
    void placeShareAction(bool known);
    void dismiss(const QVariant& result = {});
    bool insideModal() const;

    static QCoro::Task<void> runStartChat(QPointer<UserProfilePage> self, ProviderContainer* container, QString peerId,
                                          QString name, bool isAgent);
    static QCoro::Task<void> runEditRemark(QPointer<UserProfilePage> self, ProviderContainer* container, QString peerId,
                                           QString current, Dialogs dialogs);
    static QCoro::Task<void> runDeleteFriend(QPointer<UserProfilePage> self, ProviderContainer* container,
                                             QString peerId, QString name, Dialogs dialogs);
    static QCoro::Task<void> runManageAgent(QPointer<UserProfilePage> self, ProviderContainer* container,
                                            UserProfile profile);

    QString m_userId;
    Dialogs m_dialogs;
    std::optional<Shown> m_shown;
    Body m_body = Body::loading;
    ProfileCards m_cards;
    QString m_displayName;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_content;
    std::optional<bool> m_shareFor;
    bool m_busy = false;
};

}  // namespace ostrel
