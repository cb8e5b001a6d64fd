/*
 * Builds the sign-in pages and moves the user between them. A phone number or e-mail address goes
 * through send() to requestSignInCode(), which asks authProvider for a code and opens the code
 * page; there a full row of cells starts verify(), and a successful sign-in leads to the chat
 * route. Results of authProvider calls are read from its state after the wait, while listeners
 * keep the loading marks current. A page can be deleted during a wait, so the coroutines check an
 * alive token before they touch widgets again. Pages work inside the welcome step's nested
 * navigator or as routes of their own.
 */
#include "app/features/auth/presentation/auth_pages.h"

#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/locale_pref.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/router/route_pages.h"
#include "app/core/shell/app_wide_listeners.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/features/auth/data/code_input.h"
#include "app/features/auth/data/dial_codes_notifier.h"
#include "app/features/auth/presentation/auth_widgets.h"
#include "app/features/auth/presentation/qr_login_page.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/nested_navigator.h"
#include "app/l10n/app_localizations.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Font and colour are read from the theme once, when the label is built; the label does not follow
// the theme by itself.
QLabel* pageTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setFont(ThemeContext::instance().font(AppTextStyles::titleLarge()));
    QPalette colours = title->palette();
    colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textPrimary);
    title->setPalette(colours);
    return title;
}

/// Lays out a page that asks for one credential: title, the underlined field, the send button,
/// all inside the login window's frame. Returns the send button.
AppButton* layOutCredentialEntryPage(QWidget* page, ProviderContainer& container, QWidget* content,
                                     const QString& title, AuthUnderlineField* field,
                                     std::function<void()> onBack) {
    // The button starts without a callback. The page's sync() gives it one as soon as the field
    // holds something worth sending, so a page using this layout has to call sync() once it is
    // built.
    auto* send = AppButton::primary(appL10n().authSendCode(), nullptr, {}, content);
    send->setObjectName(QStringLiteral("auth.sendCode"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pageTitle(title, content));
    layout->addSpacing(16);
    layout->addWidget(field);
    layout->addSpacing(24);
    layout->addWidget(send);
    auto* shell = new LoginWindowShell(container, content, true, std::move(onBack));
    // Adding the shell to this layout makes it a child of the page, which then owns the shell and
    // deletes it.
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);
    return send;
}

/// A one-line field without a frame of its own: the underline is its frame.
QLineEdit* underlineEdit(const QString& hint, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    edit->setPlaceholderText(hint);
    edit->setFont(ThemeContext::instance().font(AppTextStyles::bodyLarge()));
    const AppPalette palette = ThemeContext::instance().palette();
    QPalette colours = edit->palette();
    // The base is transparent so that the edit shows the surface behind it instead of a box of its
    // own.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, palette.textPrimary);
    colours.setColor(QPalette::PlaceholderText, palette.inputHint);
    edit->setPalette(colours);
    edit->setMinimumHeight(32);
    return edit;
}

// The pointer may be null, and callers check it before use. Holding the returned copy keeps the
// router alive for the length of the call.
std::shared_ptr<AppRouter> routerOf(ProviderContainer& container) { return *container.read(appRouterProvider); }

void showErrorSnack(ProviderContainer& container, QWidget* context, const QString& text) {
    if (const std::shared_ptr<AppSnackService> snacks = *container.read(appSnackServiceProvider))
        snacks->showAppSnack(context, text, AppSnackType::error);
}

/// Pushes the code page on the navigator the page stands in, else on the router.
void openVerifyPage(ProviderContainer& container, QWidget* from, const AuthCredential& credential) {
    // Inside the welcome step the code page is stacked on the credential page, so going back finds
    // that page with its text still in place.
    if (NestedNavigator* navigator = NestedNavigator::of(from)) {
        fireAndForget(navigator->push(new VerifyCodePage(container, credential)), QStringLiteral("auth.verify_push"));
        return;
    }
    // As a route, the credential travels in a QVariant. createVerifyCodePage() unpacks it and
    // accepts exactly this type, so both ends must change together.
    if (const std::shared_ptr<AppRouter> router = routerOf(container))
        router->push(QStringLiteral("/auth/verify"), QVariant::fromValue(credential));
}

/// Asks for a code for `credential` from a credential page; on success opens the code page, else
/// shows the failure on the field (a field error) or as a snack. `alive` guards `page` and `field`.
QCoro::Task<void> requestSignInCode(ProviderContainer* container, QWidget* page, AuthUnderlineField* field,
                                    AliveToken alive, AuthCredential credential) {
    // The credential was taken by value, so it lives in this coroutine's frame and remains valid
    // through the wait, even if the page that passed it is gone.
    QCoro::Task<void> request = container->read(authProvider).sendCode(credential);
    co_await std::move(request);
    if (!alive) co_return;
    // sendCode() hands back no result of its own: success or failure is read from the auth state.
    // The state is copied, so a later change in the notifier cannot alter it between the checks
    // below.
    const AuthState state = container->read(authProvider).state();
    if (!state.error) {
        openVerifyPage(*container, page, credential);
        co_return;
    }
    // A missing error code counts as 0. The field shows errors that concern the typed value; the
    // rest, which editing the field would not cure, appear as a snack.
    if (isSignInFieldError(state.errorCode.value_or(0))) field->setError(*state.error);
    else showErrorSnack(*container, page, *state.error);
}

/// The back action of the phone and e-mail pages: the given one, else a router pop, else the
/// welcome step.
void credentialPageBack(ProviderContainer& container, const std::function<void()>& onBack) {
    if (onBack) {
        onBack();
        return;
    }
    const std::shared_ptr<AppRouter> router = routerOf(container);
    if (!router) return;
    // A page reached directly as a route may have nothing below it to pop, so the welcome route is
    // opened instead.
    if (router->canPop()) router->pop();
    else router->go(QStringLiteral("/welcome"));
}

/// The dial prefix and a small expand icon.
class DialButton final : public QAbstractButton {
public:
    explicit DialButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("dialButton"));
        setCursor(Qt::PointingHandCursor);
        setFont(ThemeContext::instance().font(AppTextStyles::bodyLarge()));
    }
    // Text width plus a gap of 4 and an icon of 20: a prefix 30 px wide asks for 54 px.
    // paintEvent() uses the same numbers, so a change here must be made there too or the icon is
    // cut off.
    QSize sizeHint() const override {
        return {QFontMetrics(font()).horizontalAdvance(text()) + 4 + 20, std::max(32, QFontMetrics(font()).height())};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        painter.setPen(palette.textPrimary);
        const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
        painter.drawText(QRect(0, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        // The icon is centred by height: in a button 32 px high it starts at y = (32 - 20) / 2 =
        // 6. Dividing by 2.0 keeps the half pixel of odd heights.
        AppIcons::paint(painter, QRectF(textWidth + 4, (height() - 20) / 2.0, 20, 20), icons::kKeyboardArrowDown,
                        palette.textSecondary);
    }
};

/// The QR corner icon: 24 px in a 40 px square, its colour following the pointer.
class ScanCornerButton final : public QAbstractButton {
public:
    explicit ScanCornerButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("login.scan_corner"));
        setToolTip(appL10n().authCredentialScan());
        setAccessibleName(appL10n().authCredentialScan());
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFixedSize(40, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const AppPalette palette = ThemeContext::instance().palette();
        // The offset of 8 centres the icon: (40 - 24) / 2. The colour is chosen here, at paint
        // time, which is why entering and leaving both ask for a repaint.
        AppIcons::paint(painter, QRectF(8, 8, 24, 24), icons::kQrCode,
                        underMouse() ? palette.accent : palette.textSecondary);
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }
};

}  // namespace

// The card and the scan button are built before the navigator that their callbacks use. That works
// because the callbacks read m_navigator when clicked, by which time the constructor has finished.
CredentialPickerStep::CredentialPickerStep(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("credentialPickerStep"));
    auto* card = new CredentialPickerCard([this](CredentialChoice choice) {
        if (choice == CredentialChoice::phone) open(new PhoneAuthPage(m_container, popAction()));
        else open(new EmailAuthPage(m_container, popAction()));
    });
    auto* scan = new ScanCornerButton(nullptr);
    m_scan = scan;
    connect(scan, &QAbstractButton::clicked, this, [this] { open(createQrLoginPage(m_container, popAction())); });
    auto* first = new LoginWindowShell(container, card, false, nullptr, scan);
    m_navigator = new NestedNavigator(first, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
}

void CredentialPickerStep::open(QWidget* page) { fireAndForget(m_navigator->push(page), QStringLiteral("auth.welcome_push")); }

// The action holds a QPointer instead of `this`, so calling it after the navigator was deleted
// does nothing. The canPop() check makes a second call harmless once the first page is showing
// again.
std::function<void()> CredentialPickerStep::popAction() {
    QPointer<NestedNavigator> navigator(m_navigator);
    return [navigator] {
        if (navigator && navigator->canPop()) navigator->pop();
    };
}

QList<QLocale> PhoneAuthPage::defaultLocales() { return LocaleNotifier::systemLocales(); }

// Builds the prefix button and number field in one underlined row, then connects them. The signals
// come before restoreLastCredential() and after all the widgets exist, because restoring a number
// sets the text and so runs sync(), which uses m_dial, m_number and m_send.
PhoneAuthPage::PhoneAuthPage(ProviderContainer& container, std::function<void()> onBack, QList<QLocale> systemLocales,
                             QWidget* parent)
    : QWidget(parent), m_container(container), m_onBack(std::move(onBack)), m_locales(std::move(systemLocales)) {
    setObjectName(QStringLiteral("phoneAuthPage"));
    const AppLocalizations& l10n = appL10n();

    auto* content = new QWidget;
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    m_dial = new DialButton(row);
    auto* divider = new QWidget(row);
    divider->setFixedSize(1, 22);
    divider->setAutoFillBackground(true);
    QPalette dividerColour = divider->palette();
    dividerColour.setColor(QPalette::Window, ThemeContext::instance().palette().divider);
    divider->setPalette(dividerColour);
    m_number = underlineEdit(l10n.authCredentialPhone(), row);
    m_number->setObjectName(QStringLiteral("phoneNumberField"));
    m_number->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    rowLayout->addWidget(m_dial);
    rowLayout->addSpacing(12);
    rowLayout->addWidget(divider, 0, Qt::AlignVCenter);
    rowLayout->addSpacing(12);
    rowLayout->addWidget(m_number, 1);
    m_field = new AuthUnderlineField(row, content);
    m_send = layOutCredentialEntryPage(this, container, content, l10n.authPhonePageTitle(), m_field, [this] { back(); });

    // textEdited fires for the user's typing but not for setText(), so reformatting inside the
    // handler does not call it again. textChanged does fire for setText(), which is how sync()
    // sees the formatted number.
    connect(m_number, &QLineEdit::textEdited, this, [this](const QString& text) {
        const EditedText formatted =
            formatPhoneInput(effectiveDialCode().dial, EditedText{text, int(m_number->cursorPosition())});
        m_number->setText(formatted.text);
        // setText() moves the caret to the end. Without this line, typing in the middle of a
        // number would make the caret jump.
        m_number->setCursorPosition(formatted.caret);
        m_field->setError(QString());
    });
    connect(m_number, &QLineEdit::textChanged, this, &PhoneAuthPage::sync);
    connect(m_number, &QLineEdit::returnPressed, this, [this] { fireAndForget(send(), QStringLiteral("auth.phone_send")); });
    connect(m_dial, &QAbstractButton::clicked, this,
            [this] { fireAndForget(openDialPicker(), QStringLiteral("auth.dial_picker")); });
    // Both handlers capture `this`, so the subscriptions are kept in the page and must not outlive
    // it.
    m_subscriptions.push_back(container.listen(authProvider, [this](AuthNotifier&) { sync(); }));
    m_subscriptions.push_back(container.listen(dialCodesProvider, [this](DialCodesNotifier&) { sync(); }));

    restoreLastCredential();
    // Needed even after a restore: with no stored number no text changes, and the prefix and send
    // button would stay unset.
    sync();
    // After the first frame: the field takes the focus and the service's list is asked for.
    postMicrotask(this, [this] {
        m_number->setFocus(Qt::OtherFocusReason);
        fireAndForget(m_container.read(dialCodesProvider).refresh(), QStringLiteral("auth.dial_refresh"));
    });
}

PhoneAuthPage::~PhoneAuthPage() = default;

// A code that was picked or restored wins. Without one the default is worked out anew on each
// call, so it can still change when the service's list arrives, and sync() then shows the new
// prefix.
DialCode PhoneAuthPage::effectiveDialCode() const {
    if (m_picked) return *m_picked;
    return resolveDefaultDialCode(m_container.read(dialCodesProvider).state(), m_locales);
}

void PhoneAuthPage::pickDialCode(const DialCode& code) {
    m_picked = code;
    // The old grouping is removed first, so the digits are grouped afresh for the new prefix.
    const QString digits = m_number->text().remove(QRegularExpression(QStringLiteral("\\D")));
    m_number->setText(formatPhoneInput(code.dial, EditedText{digits, int(digits.size())}).text);
    // An explicit call, because setText() emits nothing when the text stays the same. With an
    // empty field, the new prefix would otherwise not appear.
    sync();
}

// Splits the last used phone number into prefix and rest. With a stored value of +4915112345 and a
// list entry +49, the field gets 15112345 in that prefix's format. The first entry in list order
// that fits is taken. If none fits, the field stays empty and the default prefix applies.
void PhoneAuthPage::restoreLastCredential() {
    const std::optional<AuthCredential> last = m_container.read(authProvider).lastLoginCredential();
    if (!last || last->kind != AuthCredentialKind::phone) return;
    for (const DialCode& code : m_container.read(dialCodesProvider).state()) {
        if (!last->value.startsWith(code.dial)) continue;
        m_picked = code;
        const QString rest = last->value.mid(code.dial.size());
        m_number->setText(formatPhoneInput(code.dial, EditedText{rest, int(rest.size())}).text);
        return;
    }
    m_picked.reset();
}

// Brings the prefix, send button and loading mark in line with the current state. It only reads
// state and sets widgets, so it can run on any change, as often as needed.
void PhoneAuthPage::sync() {
    m_dial->setText(effectiveDialCode().dial);
    // The button's size hint depends on its text, so the row has to be laid out again when a
    // longer or shorter prefix comes in.
    m_dial->updateGeometry();
    m_dial->update();
    // One digit is enough to offer the button; whether the number is acceptable is decided in
    // send(), so the user gets a message instead of a dead button.
    const bool hasDigit = m_number->text().contains(QRegularExpression(QStringLiteral("\\d")));
    m_send->setOnPressed(hasDigit ? AppButton::Callback([this] { fireAndForget(send(), QStringLiteral("auth.phone_send")); })
                                  : AppButton::Callback());
    m_send->setLoading(m_container.read(authProvider).state().isLoading);
}

void PhoneAuthPage::back() { credentialPageBack(m_container, m_onBack); }

QCoro::Task<void> PhoneAuthPage::send() {
    // The field holds formatted text. Spaces and other separators are dropped, so that the check
    // and the credential see digits alone.
    const QString digits = m_number->text().remove(QRegularExpression(QStringLiteral("\\D")));
    // Accepts 4 to 14 digits with no leading zero: 1512345 passes, while 0151234 and 151 are
    // refused. The Return key gets here without the button, so even an empty field has to be
    // caught.
    static const QRegularExpression valid(QStringLiteral("^[1-9]\\d{3,13}$"));
    if (!valid.match(digits).hasMatch()) {
        m_field->setError(appL10n().authSmsInvalidPhone());
        co_return;
    }
    // An earlier error is cleared before the request, so what the field shows afterwards belongs
    // to this attempt.
    m_field->setError(QString());
    const AuthCredential credential = AuthCredential::phone(effectiveDialCode().dial + digits);
    QCoro::Task<void> requesting = requestSignInCode(&m_container, this, m_field, m_alive.token(), credential);
    co_await std::move(requesting);
}

QCoro::Task<void> PhoneAuthPage::openDialPicker() {
    const AliveToken alive = m_alive.token();
    QCoro::Task<std::optional<DialCode>> picking =
        showDialPicker(m_dial, m_container.read(dialCodesProvider).state(), effectiveDialCode());
    const std::optional<DialCode> chosen = co_await std::move(picking);
    // The picker yields no value when nothing was chosen, and the page may have gone while it was
    // open; in both cases the prefix stays as it is.
    if (!alive || !chosen) co_return;
    pickDialCode(*chosen);
}

EmailAuthPage::EmailAuthPage(ProviderContainer& container, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), m_container(container), m_onBack(std::move(onBack)) {
    setObjectName(QStringLiteral("emailAuthPage"));
    const AppLocalizations& l10n = appL10n();
    auto* content = new QWidget;
    // Created without a parent and handed to the underline field, unlike the phone number, which
    // shares a row with the prefix button.
    m_address = underlineEdit(l10n.authEmailHint(), nullptr);
    m_address->setObjectName(QStringLiteral("emailField"));
    m_address->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_field = new AuthUnderlineField(m_address, content);
    m_send = layOutCredentialEntryPage(this, container, content, l10n.authEmailPageTitle(), m_field, [this] { back(); });

    // The last address is filled in only if the last sign-in used e-mail. This happens before the
    // signals are connected, so the sync() at the end of the constructor is what makes the send
    // button usable for it.
    if (const std::optional<AuthCredential> last = container.read(authProvider).lastLoginCredential();
        last && last->kind == AuthCredentialKind::email) {
        m_address->setText(last->display);
    }
    // Typing takes the error away, while text set by code leaves it alone.
    connect(m_address, &QLineEdit::textEdited, this, [this] { m_field->setError(QString()); });
    connect(m_address, &QLineEdit::textChanged, this, &EmailAuthPage::sync);
    connect(m_address, &QLineEdit::returnPressed, this, [this] { fireAndForget(send(), QStringLiteral("auth.email_send")); });
    m_subscriptions.push_back(container.listen(authProvider, [this](AuthNotifier&) { sync(); }));
    sync();
    postMicrotask(this, [this] { m_address->setFocus(Qt::OtherFocusReason); });
}

EmailAuthPage::~EmailAuthPage() = default;

void EmailAuthPage::sync() {
    // An address of nothing but spaces counts as empty.
    const bool filled = !m_address->text().trimmed().isEmpty();
    m_send->setOnPressed(filled ? AppButton::Callback([this] { fireAndForget(send(), QStringLiteral("auth.email_send")); })
                                : AppButton::Callback());
    m_send->setLoading(m_container.read(authProvider).state().isLoading);
}

void EmailAuthPage::back() { credentialPageBack(m_container, m_onBack); }

QCoro::Task<void> EmailAuthPage::send() {
    const AuthCredential credential = AuthCredential::email(m_address->text());
    // sync() merely looks for some text, and Return skips the button altogether, so this is where
    // a malformed address is stopped before a request is made.
    if (!credential.isValid()) {
        m_field->setError(appL10n().authEmailInvalid());
        co_return;
    }
    m_field->setError(QString());
    QCoro::Task<void> requesting = requestSignInCode(&m_container, this, m_field, m_alive.token(), credential);
    co_await std::move(requesting);
}

// m_cooldown is built from m_scheduler, so m_scheduler has to be declared before it in the class.
// The pointer given to the cooldown shares ownership of the scheduler but points at its clock: as
// long as the cooldown holds it, the scheduler and thus the clock stay alive.
VerifyCodePage::VerifyCodePage(ProviderContainer& container, AuthCredential credential, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_credential(std::move(credential)),
      m_scheduler(*container.read(schedulerProvider)),
      m_cooldown(std::shared_ptr<const Clock>(m_scheduler, &m_scheduler->clock())) {
    setObjectName(QStringLiteral("verifyCodePage"));
    const AppLocalizations& l10n = appL10n();
    const AppPalette palette = ThemeContext::instance().palette();
    auto* content = new QWidget;

    auto* title = pageTitle(l10n.authVerifyTitle(), content);
    title->setAlignment(Qt::AlignCenter);
    auto* sentTo = new QLabel(l10n.authCodeSentTo(m_credential.display), content);
    sentTo->setObjectName(QStringLiteral("codeSentTo"));
    sentTo->setAlignment(Qt::AlignCenter);
    sentTo->setWordWrap(true);
    sentTo->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
    QPalette secondary = sentTo->palette();
    secondary.setColor(QPalette::WindowText, palette.textSecondary);
    sentTo->setPalette(secondary);
    m_cells = new AuthOtpCellRow(l10n.authVerifyTitle(), content);
    m_progress = new LinearProgressIndicator(2, content);
    m_progress->setColors(palette.divider, palette.accent);
    m_error = new QLabel(content);
    m_error->setObjectName(QStringLiteral("codeError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    QFont errorFont = ThemeContext::instance().font(AppTextStyles::bodySmall());
    errorFont.setWeight(QFont::Medium);
    m_error->setFont(errorFont);
    QPalette errorColour = m_error->palette();
    errorColour.setColor(QPalette::WindowText, palette.danger);
    m_error->setPalette(errorColour);
    // Hidden until showInlineError() has a text, so an empty line takes no room in the layout.
    m_error->hide();
    m_resend = new AuthResendButton([this] { fireAndForget(resend(), QStringLiteral("auth.resend")); }, content);
    m_spinner = new CircularProgressIndicator(16, 2, content);
    m_spinner->setColor(palette.accent);
    auto* resendRow = new QHBoxLayout;
    resendRow->setContentsMargins(0, 0, 0, 0);
    resendRow->setSpacing(12);
    resendRow->addStretch(1);
    resendRow->addWidget(m_resend);
    resendRow->addWidget(m_spinner);
    resendRow->addStretch(1);
    auto* change = AppButton::ghost(m_credential.kind == AuthCredentialKind::email ? l10n.authChangeEmail()
                                                                                     : l10n.authChangePhone(),
                                    [this] { back(); }, {}, content);
    change->setObjectName(QStringLiteral("auth.changeCredential"));
    m_change = change;

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(sentTo);
    layout->addSpacing(12);
    layout->addWidget(m_cells);
    layout->addSpacing(8);
    layout->addWidget(m_progress);
    layout->addWidget(m_error);
    layout->addSpacing(16);
    layout->addLayout(resendRow);
    layout->addSpacing(4);
    layout->addWidget(change, 0, Qt::AlignHCenter);

    auto* shell = new LoginWindowShell(container, content, true, [this] { back(); });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    connect(m_cells, &AuthOtpCellRow::codeChanged, this, [this](const QString& code) {
        // The page has no confirm button: filling the last cell submits the code. Shorter input is
        // ignored, so emptying the cells does not start a request.
        if (code.size() == AuthOtpCellRow::kCells) fireAndForget(verify(code), QStringLiteral("auth.verify"));
    });
    m_subscriptions.push_back(container.listen(authProvider, [this](AuthNotifier&) { syncLoading(); }));
    // Timers stand still while the application is in the background: coming back shows the true
    // remaining time at once.
    m_subscriptions.push_back(container.listen(appIsInFrontProvider, [this](const auto&) { refreshCountdown(); }));
    // The page opens right after a code was requested, so the wait for the next one begins at
    // once.
    startResendCooldown();
    syncLoading();
    postMicrotask(this, [this] { m_cells->field()->setFocus(Qt::OtherFocusReason); });
}

VerifyCodePage::~VerifyCodePage() = default;

// Starts the wait and a tick each second that redraws it. The ticks do not count; the number comes
// from the deadline. If the first tick of a 60 s wait comes after 1,020 ms, 58,980 ms are left and
// 59 is shown, so late ticks do not add up. A new call replaces the ticker of the one before.
void VerifyCodePage::startResendCooldown(int seconds) {
    m_cooldown.start(seconds);
    m_ticker = m_scheduler->periodic(std::chrono::seconds(1), this, [this] {
        refreshCountdown();
        // Replacing the handle stays the last step of the callback, since it gives up the very
        // timer that is running it.
        if (m_cooldown.remaining() == 0) m_ticker = TimerHandle();
    });
    // The first tick is a second away; without this call the button would show the old value until
    // then.
    refreshCountdown();
}

void VerifyCodePage::refreshCountdown() { m_resend->setRemaining(m_cooldown.remaining()); }

void VerifyCodePage::syncLoading() {
    const bool loading = m_container.read(authProvider).state().isLoading;
    m_progress->setVisible(loading);
    m_spinner->setVisible(loading);
}

void VerifyCodePage::showInlineError(const QString& text) {
    m_error->setText(text);
    // An empty text hides the label, which is how verify() clears an earlier error.
    m_error->setVisible(!text.isEmpty());
}

// Tries the nested navigator first, then the router's stack. With nothing to pop, it opens the
// entry page for the kind of credential in use, so the user can correct it.
void VerifyCodePage::back() {
    if (NestedNavigator* navigator = NestedNavigator::of(this); navigator && navigator->canPop()) {
        navigator->pop();
        return;
    }
    const std::shared_ptr<AppRouter> router = routerOf(m_container);
    if (!router) return;
    if (router->canPop()) router->pop();
    else router->go(m_credential.kind == AuthCredentialKind::email ? QStringLiteral("/auth/email")
                                                                    : QStringLiteral("/auth/phone"));
}

QCoro::Task<void> VerifyCodePage::verify(QString code) {
    const AliveToken alive = m_alive.token();
    ProviderContainer* container = &m_container;
    // The message of the previous attempt goes away before the new code is checked.
    showInlineError(QString());
    QCoro::Task<void> request = container->read(authProvider).verifyAndSignIn(m_credential, code);
    co_await std::move(request);
    if (!alive) co_return;
    const AuthState state = container->read(authProvider).state();
    // Success is tested before the error. A state that has neither leaves the page untouched, with
    // the typed code still in the cells.
    if (state.isAuthenticated) {
        if (const std::shared_ptr<AppRouter> router = routerOf(*container)) router->go(QStringLiteral("/chat"));
        co_return;
    }
    if (!state.error) co_return;
    // The refused code is removed so that a new one can be typed straight away. The cells are
    // cleared before the message is shown, so the message is the last thing set.
    m_cells->clearAndFocus();
    if (isSignInFieldError(state.errorCode.value_or(0))) showInlineError(*state.error);
    else showErrorSnack(*container, this, *state.error);
}

QCoro::Task<void> VerifyCodePage::resend() {
    // Drops a press that comes while the wait is still running, whatever the button looks like at
    // that moment.
    if (m_cooldown.remaining() > 0) co_return;
    const AliveToken alive = m_alive.token();
    ProviderContainer* container = &m_container;
    QCoro::Task<void> request = container->read(authProvider).sendCode(m_credential);
    co_await std::move(request);
    if (!alive) co_return;
    const AuthState state = container->read(authProvider).state();
    if (state.error) {
        // When the service names a waiting time, say 45, the snack mentions it and the countdown
        // restarts at 45. Without one, its own error text is shown and no new wait begins, so the
        // user may try again at once.
        const int retryAfter = state.retryAfterSeconds.value_or(0);
        showErrorSnack(*container, this, retryAfter > 0 ? appL10n().authSmsTooFrequentRetry(retryAfter) : *state.error);
        if (retryAfter > 0) startResendCooldown(retryAfter);
        co_return;
    }
    // Digits typed so far belong to the earlier code, so the cells are emptied before the wait
    // starts over.
    m_cells->clearAndFocus();
    startResendCooldown();
}

QWidget* createWelcomePage(ProviderContainer& container) { return new CredentialPickerStep(container); }
QWidget* createPhoneAuthPage(ProviderContainer& container) { return new PhoneAuthPage(container); }
QWidget* createEmailAuthPage(ProviderContainer& container) { return new EmailAuthPage(container); }
QWidget* createVerifyCodePage(ProviderContainer& container, const QVariant& extra) {
    // A route opened without a credential, or with an extra of another type, has nobody to verify,
    // so the welcome step is shown in place of a code page with no destination.
    if (extra.metaType() != QMetaType::fromType<AuthCredential>()) return new CredentialPickerStep(container);
    return new VerifyCodePage(container, extra.value<AuthCredential>());
}

}  // namespace ostrel
