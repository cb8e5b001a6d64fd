#pragma once

// Adding an e-mail address to the account, in a compact sheet opened from the account section:
// the address page asks for a code, the code page binds the address. Both close with true once
// bound.
#include "app/features/auth/data/auth_credential.h"
#include "app/features/auth/data/resend_cooldown.h"
#include "app/framework/async/alive.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"

#include <QWidget>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

class QLabel;
class QLineEdit;

namespace ostrel {

class AppButton;
class AuthOtpCellRow;
class AuthResendButton;
class AuthUnderlineField;
class CircularProgressIndicator;
class PanelFootNote;

class BindEmailPage final : public QWidget {
    Q_OBJECT

public:
    explicit BindEmailPage(ProviderContainer& container, QWidget* parent = nullptr);
    ~BindEmailPage() override;

    QLineEdit* field() const { return m_field; }
    AuthUnderlineField* underline() const { return m_underline; }
    AppButton* sendButton() const { return m_send; }
    bool sending() const { return m_sending; }

    /// What "Get code" and Enter do.
    QCoro::Task<void> send();

protected:
    void changeEvent(QEvent* event) override;

private:
    void syncButton();

    ProviderContainer& m_container;
    QLineEdit* m_field = nullptr;
    AuthUnderlineField* m_underline = nullptr;
    AppButton* m_send = nullptr;
    PanelFootNote* m_note = nullptr;
    bool m_sending = false;
    AliveFlag m_alive;
};

class BindEmailVerifyPage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kResendSeconds = 60;

    BindEmailVerifyPage(ProviderContainer& container, AuthCredential credential, QWidget* parent = nullptr);
    ~BindEmailVerifyPage() override;

    AuthOtpCellRow* cells() const { return m_cells; }
    AuthResendButton* resendButton() const { return m_resend; }
    QLabel* errorLabel() const { return m_error; }
    int remainingSeconds() const { return m_cooldown.remaining(); }
    bool submitting() const { return m_submitting; }

    QCoro::Task<void> resend();

protected:
    void changeEvent(QEvent* event) override;

private:
    QCoro::Task<void> submit(QString code);
    void startCooldown(int seconds);
    void refreshCountdown();
    void showInlineError(const QString& text);
    void syncSpinner();

    ProviderContainer& m_container;
    AuthCredential m_credential;
    std::shared_ptr<Scheduler> m_scheduler;
    ResendCooldown m_cooldown;
    ScopedTimer m_ticker;
    AuthOtpCellRow* m_cells = nullptr;
    QLabel* m_sentTo = nullptr;
    QLabel* m_error = nullptr;
    AuthResendButton* m_resend = nullptr;
    CircularProgressIndicator* m_spinner = nullptr;
    bool m_submitting = false;
    bool m_resending = false;
    std::vector<ProviderSubscription> m_subscriptions;
    AliveFlag m_alive;
};

/// Opens the address page in a compact sheet over `context`; completes with true once an address
/// was bound.
QCoro::Task<bool> showBindEmailSheet(ProviderContainer& container, QWidget* context);

}  // namespace ostrel
