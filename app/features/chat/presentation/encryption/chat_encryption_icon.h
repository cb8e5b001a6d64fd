#pragma once

// The lock among a direct chat's header actions: the conversation's encryption status as a glyph
// that opens the encryption panel, a grey placeholder while the status loads (only when the user's
// own encryption is on), and nothing in groups, without a peer, or when the status is hidden.
#include "app/core/providers/chat_encryption_status_provider.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QString>
#include <optional>

class QVariantAnimation;

namespace ostrel {

class ChatEncryptionIcon final : public ConsumerWidget {
    Q_OBJECT

public:
    ChatEncryptionIcon(ProviderContainer& container, QString chatId, std::optional<QString> peerId, bool isGroup,
                       bool isAgent, QWidget* parent = nullptr);

    /// What shows: "" for nothing, "e2ee-loading" for the placeholder, else "e2ee-" + the status.
    QString shownKey() const { return m_shownKey; }
    /// The state button while one shows, else null.
    QWidget* stateButton() const;
    /// The cross-fade of the latest change, for stepping in tests.
    QVariantAnimation* fade() const { return m_fade; }
    /// Opens the encryption panel in a desktop modal sheet.
    void openPanel();
    QSize sizeHint() const override;

protected:
    void render() override;

private:
    void showState(const QString& key, QWidget* child);

    QString m_chatId;
    QString m_peerId;
    bool m_isGroup;
    bool m_isAgent;
    std::optional<ChatEncryptionStatus> m_status;
    QString m_shownKey;
    QWidget* m_child = nullptr;
    QVariantAnimation* m_fade = nullptr;
};

}  // namespace ostrel
