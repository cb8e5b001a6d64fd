/*
 * Drives the e-mail binding flow from the typed address to the updated account. The address page
 * checks the text, requests a code through EmailBindApi and pushes the code page with the same
 * credential. The code page submits once its last cell is filled, has the session's user read
 * again and pops with true, which the suspended send() below it passes on by popping its own page.
 * The page coroutines take an alive token before they first suspend and test it before touching
 * members again, because a page can be closed while a request is running.
 */
#include "app/features/settings/presentation/bind_email_pages.h"

#include "app/core/network/api_exception.h"
#include "app/core/network/human_error.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/shell/app_wide_listeners.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/auth/data/code_input.h"
#include "app/features/auth/presentation/auth_widgets.h"
#include "app/features/settings/data/email_bind_api.h"
#include "app/features/settings/presentation/settings_labels.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ostrel {

namespace {

void errorSnack(ProviderContainer& container, QWidget* page, const QString& text) {
    showPageSnack(container, PageContext{page, page}, text, AppSnackType::error);
}

QWidget* spacer(int height) {
    auto* gap = new QWidget;
    gap->setFixedHeight(height);
    return gap;
}

/// The page inside the panel frame, with the sheet's surface behind it.
void layOutInScaffold(QWidget* page, QList<QWidget*> children) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the scaffold to the layout makes it a child of the page, so it is destroyed with it.
    layout->addWidget(new PanelScaffold(nullptr, std::move(children)));
}

}  // namespace

// ---- address page ----

BindEmailPage::BindEmailPage(ProviderContainer& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("bindEmailPage"));
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 8, 0, 8);
    rowLayout->setSpacing(10);
    auto* icon = new QLabel(row);
    followTheme(icon, [icon] {
        icon->setPixmap(AppIcons::pixmap(icons::kMailOutline, 20, ThemeContext::instance().palette().textSecondary,
                                         icon->devicePixelRatioF()));
    });
    m_field = new QLineEdit(row);
    m_field->setObjectName(QStringLiteral("bindEmailField"));
    m_field->setFrame(false);
    m_field->setPlaceholderText(l10n.authEmailHint());
    m_field->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    // Starts from the field's own palette and overrides three roles only. The transparent base
    // lets the sheet's surface show through the input.
    followTheme(m_field, [field = m_field] {
        const AppPalette palette = ThemeContext::instance().palette();
        field->setFont(ThemeContext::instance().font(AppTextStyles::bodyLarge()));
        QPalette colours = field->palette();
        colours.setColor(QPalette::Base, Qt::transparent);
        colours.setColor(QPalette::Text, palette.textPrimary);
        colours.setColor(QPalette::PlaceholderText, palette.textTertiary);
        field->setPalette(colours);
    });
    rowLayout->addWidget(icon);
    rowLayout->addWidget(m_field, 1);
    m_underline = new AuthUnderlineField(row);
    // This first callback does not last: syncButton() at the end of the constructor replaces it,
    // and as the field is still empty the button starts without one.
    m_send = AppButton::primary(l10n.authSendCode(), [this] { fireAndForget(send(), QStringLiteral("bindEmail.send")); });
    m_send->setObjectName(QStringLiteral("bindEmailSend"));
    connect(m_field, &QLineEdit::textChanged, this, [this] { syncButton(); });
    // Enter does not go through the button, so the condition from syncButton() is repeated here.
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (!m_sending && !m_field->text().trimmed().isEmpty()) fireAndForget(send(), QStringLiteral("bindEmail.send"));
    });
    m_note = new PanelFootNote(l10n.accountBindEmailSubtitle());
    layOutInScaffold(this, {m_underline, spacer(20), m_send, spacer(16), m_note});
    followSheetTitle(this, [] { return activeAppLocalizations().accountBindEmail(); });
    syncButton();
    // Posted rather than called directly, so that the constructor has returned and the page can be
    // placed in its sheet before the focus is requested.
    postMicrotask(this, [this] { m_field->setFocus(Qt::OtherFocusReason); });
}

// A send() still suspended at this point finds its token dead when it resumes and returns without
// using the page's members.
BindEmailPage::~BindEmailPage() { m_alive.kill(); }

// Derives the button's state from m_sending and the field, so it has to run after a change to
// either. Only blank text blocks the button: three spaces trim to nothing and leave it without a
// callback, while "a" enables it and is judged later by send().
void BindEmailPage::syncButton() {
    const bool ready = !m_sending && !m_field->text().trimmed().isEmpty();
    m_send->setOnPressed(ready ? AppButton::Callback([this] { fireAndForget(send(), QStringLiteral("bindEmail.send")); })
                               : AppButton::Callback());
    m_send->setLoading(m_sending);
}

// Stays suspended for as long as the code page is open, since it awaits that page's result to
// decide whether this page closes too.
QCoro::Task<void> BindEmailPage::send() {
    if (m_sending) co_return;
    // The token and the container pointer live in the coroutine frame, because members cannot be
    // reached through the page once it has been destroyed.
    const AliveToken alive = m_alive.token();
    ProviderContainer* container = &m_container;
    const AppLocalizations& l10n = activeAppLocalizations();
    const AuthCredential credential = AuthCredential::email(m_field->text());
    // A malformed address is reported under the field without a request. m_sending is not set yet,
    // so there is nothing to undo on this path or on the next early return.
    if (!credential.isValid()) {
        m_underline->setError(l10n.authEmailInvalid());
        co_return;
    }
    const std::shared_ptr<EmailBindApi> api = *container->read(emailBindApiProvider);
    if (!api) co_return;
    m_underline->setError(QString());
    // Set before the first suspension, so a second click or Enter during the request stops at the
    // guard above.
    m_sending = true;
    syncButton();
    try {
        QCoro::Task<void> sending = api->send(credential.value);
        co_await std::move(sending);
    } catch (const ApiException& error) {
        // The token is tested before m_sending is written. If the page is gone there is nothing to
        // reset and nowhere to show the error.
        if (!alive) co_return;
        m_sending = false;
        syncButton();
        // An error without a text of its own falls back to the general failure message. Errors
        // that concern the input appear under the field, the rest as a snack.
        const QString text = localizedApiError(l10n, error).value_or(l10n.accountBindEmailFailed());
        if (isSignInFieldError(error.code())) m_underline->setError(text);
        else errorSnack(*container, this, text);
        co_return;
    } catch (...) {
        // Failures other than ApiException carry no code to translate, so they get the general
        // message.
        if (!alive) co_return;
        m_sending = false;
        syncButton();
        errorSnack(*container, this, l10n.accountBindEmailFailed());
        co_return;
    }
    if (!alive) co_return;
    // The button is released before the code page opens, so a user who comes back from it can
    // correct the address and ask again.
    m_sending = false;
    syncButton();
    // The code page receives the credential the code was sent to, not the field, so later edits
    // cannot change which address gets bound.
    auto* verify = new BindEmailVerifyPage(*container, credential);
    followSheetTitle(verify, [] { return activeAppLocalizations().authVerifyTitle(); });
    QCoro::Task<QVariant> verifying = pushModalSubPage(*container, PageContext{this, this}, verify, l10n.authVerifyTitle(),
                                                       DesktopModalSize::compact);
    const QVariant bound = co_await std::move(verifying);
    // Without a true result, for example when the code page is left early, the address page stays
    // open.
    if (alive && bound.toBool()) popModalResult(*container, this, true);
}

void BindEmailPage::changeEvent(QEvent* event) {
    // These three texts were copied into the widgets and must be set again. The sheet title is
    // looked up through the callback given to followSheetTitle.
    if (event->type() == QEvent::LanguageChange) {
        const AppLocalizations& l10n = activeAppLocalizations();
        m_field->setPlaceholderText(l10n.authEmailHint());
        m_send->setText(l10n.authSendCode());
        m_note->setText(l10n.accountBindEmailSubtitle());
    }
    QWidget::changeEvent(event);
}

// ---- code page ----

BindEmailVerifyPage::BindEmailVerifyPage(ProviderContainer& container, AuthCredential credential, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_credential(std::move(credential)),
      m_scheduler(*container.read(schedulerProvider)),
      m_cooldown(std::shared_ptr<const Clock>(m_scheduler, &m_scheduler->clock())) {
    // The cooldown's clock pointer shares ownership with m_scheduler, so the scheduler that holds
    // the clock stays alive with it. The pointer is built from m_scheduler, which must therefore
    // remain declared before m_cooldown.
    setObjectName(QStringLiteral("bindEmailVerifyPage"));
    const AppLocalizations& l10n = activeAppLocalizations();
    const AppPalette palette = ThemeContext::instance().palette();
    // Shows the credential's display form, while the requests send its value. The label is kept in
    // a member so changeEvent() can set its text again.
    auto* sentTo = m_sentTo = new QLabel(l10n.authCodeSentTo(m_credential.display));
    sentTo->setObjectName(QStringLiteral("codeSentTo"));
    sentTo->setAlignment(Qt::AlignCenter);
    sentTo->setWordWrap(true);
    followTheme(sentTo, [sentTo] {
        sentTo->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
        QPalette colours = sentTo->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textSecondary);
        sentTo->setPalette(colours);
    });
    m_cells = new AuthOtpCellRow(l10n.authVerifyTitle());
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("codeError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    followTheme(m_error, [error = m_error] {
        QFont font = ThemeContext::instance().font(AppTextStyles::bodySmall());
        font.setWeight(QFont::Medium);
        error->setFont(font);
        QPalette colours = error->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().danger);
        error->setPalette(colours);
    });
    m_error->hide();
    m_resend = new AuthResendButton([this] { fireAndForget(resend(), QStringLiteral("bindEmail.resend")); });
    m_spinner = new CircularProgressIndicator(16, 2);
    m_spinner->setColor(palette.accent);
    m_spinner->hide();
    auto* resendRow = new QWidget;
    auto* resendLayout = new QHBoxLayout(resendRow);
    resendLayout->setContentsMargins(0, 0, 0, 0);
    resendLayout->setSpacing(12);
    resendLayout->addStretch(1);
    resendLayout->addWidget(m_resend);
    resendLayout->addWidget(m_spinner);
    resendLayout->addStretch(1);
    auto* cellsRow = new QWidget;
    auto* cellsLayout = new QHBoxLayout(cellsRow);
    cellsLayout->setContentsMargins(0, 0, 0, 0);
    cellsLayout->addStretch(1);
    cellsLayout->addWidget(m_cells);
    cellsLayout->addStretch(1);
    layOutInScaffold(this, {sentTo, spacer(20), cellsRow, spacer(8), m_error, spacer(16), resendRow});

    // There is no confirm button: the change that completes the code starts submit(). Shorter
    // codes are ignored, and so are changes while a submit is running, because submit() has no
    // guard of its own.
    connect(m_cells, &AuthOtpCellRow::codeChanged, this, [this](const QString& code) {
        if (code.size() < AuthOtpCellRow::kCells || m_submitting) return;
        fireAndForget(submit(code), QStringLiteral("bindEmail.bind"));
    });
    // Timers stand still while the application is in the background: coming back shows the true
    // remaining time at once.
    m_subscriptions.push_back(container.listen(appIsInFrontProvider, [this](const auto&) { refreshCountdown(); }));
    // The page is opened after a code was sent, so the wait for another one begins at once.
    startCooldown(kResendSeconds);
    postMicrotask(this, [this] { m_cells->field()->setFocus(Qt::OtherFocusReason); });
}

// Makes a suspended submit() or resend() stop at its next alive check.
BindEmailVerifyPage::~BindEmailVerifyPage() { m_alive.kill(); }

// The ticks only redraw the button. The remaining time is asked from m_cooldown, which has its own
// clock, so a late tick does not distort the count. Starting again replaces the previous ticker.
void BindEmailVerifyPage::startCooldown(int seconds) {
    m_cooldown.start(seconds);
    m_ticker = m_scheduler->periodic(std::chrono::seconds(1), this, [this] {
        refreshCountdown();
        // Comes after the refresh, so the button is told about the zero before the ticking ends.
        if (m_cooldown.remaining() == 0) m_ticker = TimerHandle();
    });
    // Shows the full wait immediately instead of after the first second.
    refreshCountdown();
}

void BindEmailVerifyPage::refreshCountdown() { m_resend->setRemaining(m_cooldown.remaining()); }

// An empty text hides the label; submit() uses this to clear the error of the previous attempt.
void BindEmailVerifyPage::showInlineError(const QString& text) {
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

// One spinner serves both requests, so this must follow a change of either flag. It stays visible
// until both are false.
void BindEmailVerifyPage::syncSpinner() { m_spinner->setVisible(m_submitting || m_resending); }

// The code is taken by value because the coroutine outlives the signal that delivered it. After a
// successful bind m_submitting stays true, so no further code is accepted while the user is
// refreshed and the page closes.
QCoro::Task<void> BindEmailVerifyPage::submit(QString code) {
    const AliveToken alive = m_alive.token();
    ProviderContainer* container = &m_container;
    const AppLocalizations& l10n = activeAppLocalizations();
    const std::shared_ptr<EmailBindApi> api = *container->read(emailBindApiProvider);
    if (!api) co_return;
    m_submitting = true;
    showInlineError(QString());
    syncSpinner();
    try {
        QCoro::Task<std::optional<QString>> binding = api->bind(m_credential.value, code);
        co_await std::move(binding);
    } catch (const ApiException& error) {
        if (!alive) co_return;
        const QString text = localizedApiError(l10n, error).value_or(l10n.accountBindEmailFailed());
        // Empties the cells and returns the focus, so the next attempt is typed from the start.
        m_cells->clearAndFocus();
        m_submitting = false;
        syncSpinner();
        if (isSignInFieldError(error.code())) showInlineError(text);
        else errorSnack(*container, this, text);
        co_return;
    } catch (...) {
        if (!alive) co_return;
        m_submitting = false;
        syncSpinner();
        m_cells->clearAndFocus();
        errorSnack(*container, this, l10n.accountBindEmailFailed());
        co_return;
    }
    // The container is checked here, not the page: the address is already bound, so the user has
    // to be read again even if the page was closed meanwhile. Only the pop below depends on the
    // page.
    if (container->isDisposed()) co_return;
    // The account's address shows everywhere once the session's user is read again.
    QCoro::Task<void> refreshing = container->read(authProvider).refreshUser();
    co_await std::move(refreshing);
    if (alive) popModalResult(*container, this, true);
}

QCoro::Task<void> BindEmailVerifyPage::resend() {
    // Refuses while the wait is running or a request is under way, so two codes are not requested
    // at once.
    if (m_cooldown.remaining() > 0 || m_resending) co_return;
    const AliveToken alive = m_alive.token();
    ProviderContainer* container = &m_container;
    const AppLocalizations& l10n = activeAppLocalizations();
    const std::shared_ptr<EmailBindApi> api = *container->read(emailBindApiProvider);
    if (!api) co_return;
    m_resending = true;
    syncSpinner();
    try {
        QCoro::Task<void> sending = api->send(m_credential.value);
        co_await std::move(sending);
    } catch (const ApiException& error) {
        if (!alive) co_return;
        m_resending = false;
        syncSpinner();
        // A wait named in the error replaces the usual one: with 90 the button counts down from
        // 90, not 60. Without one no cooldown starts, and the button remains usable for another
        // try.
        if (const std::optional<qint64> wait = retryAfterSeconds(error)) startCooldown(int(*wait));
        errorSnack(*container, this, localizedApiError(l10n, error).value_or(l10n.errorGeneric()));
        co_return;
    } catch (...) {
        if (!alive) co_return;
        m_resending = false;
        syncSpinner();
        errorSnack(*container, this, l10n.errorGeneric());
        co_return;
    }
    if (!alive) co_return;
    m_resending = false;
    syncSpinner();
    // The new wait starts only after a successful send, and the focus goes back to the cells for
    // the new code.
    startCooldown(kResendSeconds);
    m_cells->field()->setFocus(Qt::OtherFocusReason);
}

void BindEmailVerifyPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) m_sentTo->setText(activeAppLocalizations().authCodeSentTo(m_credential.display));
    QWidget::changeEvent(event);
}

QCoro::Task<bool> showBindEmailSheet(ProviderContainer& container, QWidget* context) {
    ProviderContainer* owner = &container;
    QCoro::Task<QVariant> showing = pushAsModal(*owner, context, new BindEmailPage(*owner),
                                                activeAppLocalizations().accountBindEmail(), DesktopModalSize::compact);
    const QVariant result = co_await std::move(showing);
    // An empty result converts to false, so only a page that popped with true counts as bound.
    co_return result.toBool();
}

}  // namespace ostrel
