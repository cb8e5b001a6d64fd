#pragma once

// The page a direct chat's lock opens: the status explained, the offer to turn encryption on when
// only the peer has it, and the legend of the encrypted bubble colour.
#include "app/core/providers/chat_encryption_status_provider.h"
#include "app/core/services/e2ee/e2ee_toggle.h"
#include "app/framework/state/provider.h"

#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace ostrel {

class AppButton;
class ProviderContainer;

/// Turns the user's encryption on (setE2eeEnabled by default).
using ChatEncryptionEnabler = std::function<QCoro::Task<E2eeToggleResult>(ProviderContainer&)>;
extern const Provider<ChatEncryptionEnabler> chatEncryptionEnablerProvider;

class ChatEncryptionPanel final : public QWidget {
    Q_OBJECT

public:
    ChatEncryptionPanel(ProviderContainer& container, ChatEncryptionStatus status, ChatEncryptionKey key, bool isAgent,
                        QWidget* parent = nullptr);

    /// "Turn on E2E encryption"; null unless the peer has encryption and the user has not.
    AppButton* enableButton() const { return m_enableButton; }
    bool enabling() const { return m_enabling; }
    /// Turns encryption on and reports the outcome; nothing while a turn-on is under way.
    QCoro::Task<void> enable();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setEnabling(bool enabling);

    ProviderContainer& m_container;
    ChatEncryptionKey m_key;
    QVBoxLayout* m_column = nullptr;
    AppButton* m_enableButton = nullptr;
    bool m_enabling = false;
    bool m_chromePlaced = false;
};

}  // namespace ostrel
