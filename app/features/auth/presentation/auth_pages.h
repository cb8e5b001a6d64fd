#pragma once

// The sign-in pages of the login window: the welcome step with its own navigator, the phone and
// e-mail pages that request a code, and the code page that signs in.
#include "app/features/auth/data/auth_credential.h"
#include "app/features/auth/data/dial_code.h"
#include "app/features/auth/data/resend_cooldown.h"
#include "app/framework/async/alive.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"

#include <QCoro/QCoroTask>
#include <QLocale>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace ostrel {

class AppButton;
class AuthOtpCellRow;
class AuthResendButton;
class AuthUnderlineField;
class CircularProgressIndicator;
class LinearProgressIndicator;
class NestedNavigator;

/// The welcome step: the credential card and the QR corner icon on a navigator of its own, so the
/// phone, e-mail and QR pages slide in inside the login window without changing the route.
class CredentialPickerStep : public QWidget {
    Q_OBJECT

public:
    explicit CredentialPickerStep(ProviderContainer& container, QWidget* parent = nullptr);

    NestedNavigator* navigator() const { return m_navigator; }
    QAbstractButton* scanCorner() const { return m_scan; }

private:
    void open(QWidget* page);
    std::function<void()> popAction();

    ProviderContainer& m_container;
    NestedNavigator* m_navigator;
    QAbstractButton* m_scan;
};

/// Requests a code for a phone number.
class PhoneAuthPage : public QWidget {
    Q_OBJECT

public:
    /// `systemLocales` picks the default dial code until the user picks one.
    PhoneAuthPage(ProviderContainer& container, std::function<void()> onBack = nullptr,
                  QList<QLocale> systemLocales = defaultLocales(), QWidget* parent = nullptr);
    ~PhoneAuthPage() override;

    /// The picked dial code, else the default for the current list and the system's locales.
    DialCode effectiveDialCode() const;
    std::optional<DialCode> pickedDialCode() const { return m_picked; }
    void pickDialCode(const DialCode& code);

    QLineEdit* numberField() const { return m_number; }
    QAbstractButton* dialButton() const { return m_dial; }
    AppButton* sendButton() const { return m_send; }
    AuthUnderlineField* field() const { return m_field; }

    static QList<QLocale> defaultLocales();

private:
    void restoreLastCredential();
    void sync();
    void back();
    QCoro::Task<void> send();
    QCoro::Task<void> openDialPicker();

    ProviderContainer& m_container;
    std::function<void()> m_onBack;
    QList<QLocale> m_locales;
    std::optional<DialCode> m_picked;
    QAbstractButton* m_dial;
    QLineEdit* m_number;
    AuthUnderlineField* m_field;
    AppButton* m_send;
    std::vector<ProviderSubscription> m_subscriptions;
    AliveFlag m_alive;
};

/// Requests a code for an e-mail address.
class EmailAuthPage : public QWidget {
    Q_OBJECT

public:
    EmailAuthPage(ProviderContainer& container, std::function<void()> onBack = nullptr, QWidget* parent = nullptr);
    ~EmailAuthPage() override;

    QLineEdit* addressField() const { return m_address; }
    AppButton* sendButton() const { return m_send; }
    AuthUnderlineField* field() const { return m_field; }

private:
    void sync();
    void back();
    QCoro::Task<void> send();

    ProviderContainer& m_container;
    std::function<void()> m_onBack;
    QLineEdit* m_address;
    AuthUnderlineField* m_field;
    AppButton* m_send;
    std::vector<ProviderSubscription> m_subscriptions;
    AliveFlag m_alive;
};

/// The six-digit code page: a complete code signs in; the resend button counts down.
class VerifyCodePage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCooldownSeconds = 60;

    VerifyCodePage(ProviderContainer& container, AuthCredential credential, QWidget* parent = nullptr);
    ~VerifyCodePage() override;

    const AuthCredential& credential() const { return m_credential; }
    AuthOtpCellRow* cells() const { return m_cells; }
    AuthResendButton* resendButton() const { return m_resend; }
    QLabel* errorLabel() const { return m_error; }
    QAbstractButton* changeLink() const { return m_change; }
    int remainingSeconds() const { return m_cooldown.remaining(); }

private:
    void startResendCooldown(int seconds = kCooldownSeconds);
    void refreshCountdown();
    void syncLoading();
    void showInlineError(const QString& text);
    void back();
    QCoro::Task<void> verify(QString code);
    QCoro::Task<void> resend();

    ProviderContainer& m_container;
    AuthCredential m_credential;
    std::shared_ptr<Scheduler> m_scheduler;
    ResendCooldown m_cooldown;
    ScopedTimer m_ticker;
    AuthOtpCellRow* m_cells;
    LinearProgressIndicator* m_progress;
    QLabel* m_error;
    AuthResendButton* m_resend;
    CircularProgressIndicator* m_spinner;
    QAbstractButton* m_change;
    std::vector<ProviderSubscription> m_subscriptions;
    AliveFlag m_alive;
};

}  // namespace ostrel
