/*
 * Paints the QR sign-in page and feeds it from its controller. The page builds the slot, the hint
 * line and the window frame, then the controller, whose changed signal runs render() to hand the
 * current state to the slot and a matching text to the hint. The slot keeps a copy of that state
 * and derives from it what to paint, which timers run and whether a click counts. A click on the
 * refresh circle calls the controller's start() again, which closes the loop. Slot and hint share
 * one fade scheme: the old face fades out while the new one fades in.
 */
#include "app/features/auth/presentation/qr_login_page.h"

#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/locale_pref.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/theme/kit_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/qr_code_painter.h"
#include "app/features/auth/data/qr_login_api.h"
#include "app/features/auth/presentation/auth_widgets.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/l10n/app_localizations.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace ostrel {

namespace {

constexpr int kPhaseFadeMs = 220;
// The box is 14 narrower than the 246 slot: 7 stay free on each side, and the 14 below it hold the
// countdown bar.
constexpr qreal kCodeBox = 232;
constexpr qreal kRefreshDiameter = 48;

// Phases that keep the code faintly visible under an overlay: the scanned account for scanned, the
// refresh control for the other three.
bool showsCodeDimmed(QrLoginPhase phase) {
    return phase == QrLoginPhase::scanned || phase == QrLoginPhase::expired || phase == QrLoginPhase::rejected ||
           phase == QrLoginPhase::failed;
}

bool showsSpinner(QrLoginPhase phase) { return phase == QrLoginPhase::loading || phase == QrLoginPhase::signingIn; }

// The phases with a spinner give an empty text, so the hint fades out while they last. The switch
// has no default, which lets compilers that check enum switches point out a phase added later.
QString hintFor(const QrLoginState& state) {
    const AppLocalizations& l10n = appL10n();
    switch (state.phase) {
    case QrLoginPhase::waiting: return l10n.qrLoginHint();
    case QrLoginPhase::scanned: return l10n.qrLoginScannedHint();
    case QrLoginPhase::expired: return l10n.qrLoginExpiredHint();
    case QrLoginPhase::rejected: return l10n.qrLoginRejectedHint();
    case QrLoginPhase::failed: return qrLoginErrorCopy(l10n, state.error);
    case QrLoginPhase::loading:
    case QrLoginPhase::signingIn: return QString();
    }
    return QString();
}

/// A run of the cross-fade: 0 shows the old face, 1 the new one.
QVariantAnimation* makeFade(QWidget* owner) {
    auto* fade = new QVariantAnimation(owner);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(kPhaseFadeMs);
    fade->setEasingCurve(QEasingCurve::Linear);
    // valueChanged carries a value that update() has no use for; qOverload<>() picks the overload
    // without arguments. The painting reads the progress from the animation itself.
    QObject::connect(fade, &QVariantAnimation::valueChanged, owner, qOverload<>(&QWidget::update));
    return fade;
}

// Anything but a running fade counts as finished. A fade stopped at 0.4 keeps that value, and
// reading it would leave the old face at 60 percent for good.
qreal fadeProgress(const QVariantAnimation* fade) {
    return fade->state() == QAbstractAnimation::Running ? fade->currentValue().toReal() : 1.0;
}

}  // namespace

QrLoginSlot::QrLoginSlot(std::shared_ptr<Scheduler> scheduler, std::function<void()> onRefresh, QWidget* parent)
    : QWidget(parent), m_scheduler(std::move(scheduler)), m_onRefresh(std::move(onRefresh)) {
    setObjectName(QStringLiteral("qrSlot"));
    setFixedSize(kSide, kSide);
    // Without tracking, move events arrive only while a button is held, and the refresh circle
    // would not react to hovering.
    setMouseTracking(true);
    m_fade = makeFade(this);
    m_spin = new QVariantAnimation(this);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(1.0);
    m_spin->setDuration(kIndeterminateCycleMs);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    m_hover = new motion::Tween(0.0, std::chrono::milliseconds(150), QEasingCurve::OutCubic, this);
    connect(m_hover, &motion::Tween::valueChanged, this, qOverload<>(&QWidget::update));
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
    // Brings the timers in line with the default state; it must come after m_spin is created.
    syncTimers();
}

// Defaulted here and not in the header, where QrCodeMatrix is only declared: the unique_ptr needs
// the complete type to delete it.
QrLoginSlot::~QrLoginSlot() = default;

// Takes over a new state. The order matters: grab() paints the widget through paintEvent(), so it
// has to run while m_state still holds the old phase. During a running fade it captures the blend
// on screen, so a quick second change continues from there without a jump.
void QrLoginSlot::setState(const QrLoginState& state) {
    const bool phaseChanged = state.phase != m_state.phase;
    if (phaseChanged && isVisible()) {
        m_outgoing = grab();
        // start() does nothing on a running animation, so a fade under way is stopped first to
        // begin again from 0.
        m_fade->stop();
        m_fade->start();
    }
    m_state = state;
    const QString text = state.qrContent.value_or(QString());
    // Encoding runs only when the text differs, so states that repeat the same code reuse the
    // matrix. An empty text, or one that cannot be encoded, leaves m_code null and paintCode()
    // draws just the blank box.
    if (text != m_codeText) {
        m_codeText = text;
        std::optional<QrCodeMatrix> code = text.isEmpty() ? std::nullopt : QrCodeMatrix::encode(text);
        m_code = code ? std::make_unique<QrCodeMatrix>(*code) : nullptr;
    }
    // Clears the tint at once, so that the next refresh circle does not appear already hovered.
    if (!showsRefresh()) m_hover->jumpTo(0.0);
    syncTimers();
    update();
}

bool QrLoginSlot::showsRefresh() const {
    return m_state.phase == QrLoginPhase::expired || m_state.phase == QrLoginPhase::rejected ||
           m_state.phase == QrLoginPhase::failed;
}

// Shared by painting and hit testing, so the two cannot drift apart. The circle starts at x (246 -
// 48) / 2 = 99 and y (232 - 48) / 2 - 10 = 82; the 10 it is raised by make room for the label
// beneath.
QRectF QrLoginSlot::refreshRect() const {
    return {(kSide - kRefreshDiameter) / 2, (kCodeBox - kRefreshDiameter) / 2 - 10, kRefreshDiameter, kRefreshDiameter};
}

// Matches the spinner and the countdown ticker to the current phase. It can be called after any
// state change, as whatever already runs is left alone.
void QrLoginSlot::syncTimers() {
    if (showsSpinner(m_state.phase)) {
        if (m_spin->state() != QAbstractAnimation::Running) m_spin->start();
    } else {
        m_spin->stop();
    }
    // The countdown bar moves a little every quarter second while the code waits.
    if (m_state.phase == QrLoginPhase::waiting && m_state.expiresInSeconds) {
        // An active ticker is kept, so frequent state updates do not keep restarting its 250 ms
        // period.
        if (!m_countdownTicker.isActive())
            m_countdownTicker = m_scheduler->periodic(std::chrono::milliseconds(250), this, [this] { update(); });
    } else {
        m_countdownTicker = TimerHandle();
    }
}

// The opacity is multiplied into the painter's own, so the code takes part in the cross-fade:
// dimmed to 0.12 and halfway through a fade, it is drawn at 0.06. save() and restore() keep this
// from reaching the overlay painted next.
void QrLoginSlot::paintCode(QPainter& painter, qreal opacity) const {
    const AppPalette palette = ThemeContext::instance().palette();
    const QRectF box((kSide - kCodeBox) / 2, 0, kCodeBox, kCodeBox);
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.setPen(QPen(palette.border, 1));
    painter.setBrush(KitColors::qrBackground());
    // A 1 wide pen is centred on its path; the half pixel inset puts the border on whole pixels
    // inside the box.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    if (m_code) paintQrCode(painter, box.adjusted(12, 12, -12, -12), *m_code);
    painter.restore();
}

void QrLoginSlot::paintPhase(QPainter& painter) const {
    const AppPalette palette = ThemeContext::instance().palette();
    if (showsSpinner(m_state.phase)) {
        const QRectF spinner((kSide - 22) / 2.0, (kSide - 22) / 2.0, 22, 22);
        // The inset is half the 2.5 stroke, which keeps the arc inside its 22 square.
        paintIndeterminateArc(painter, spinner.adjusted(1.25, 1.25, -1.25, -1.25), palette.accent, 2.5,
                              m_spin->currentValue().toReal());
        return;
    }
    if (m_state.phase == QrLoginPhase::waiting) {
        paintCode(painter, 1.0);
        // The bar's length is worked out from the scheduler's clock at each paint, so the ticker
        // only has to ask for repaints. A fraction of 0.25 fills 58 of the 232; without a fraction
        // there is no bar.
        if (const std::optional<double> left = m_state.countdownFraction(m_scheduler->nowMs())) {
            const QRectF track((kSide - kCodeBox) / 2, kCodeBox + 8, kCodeBox, 2);
            painter.fillRect(track, palette.divider);
            painter.fillRect(QRectF(track.topLeft(), QSizeF(track.width() * *left, 2)), palette.accent);
        }
        return;
    }
    if (!showsCodeDimmed(m_state.phase)) return;
    paintCode(painter, 0.12);
    if (m_state.phase == QrLoginPhase::scanned) {
        // Spans y 72 to 128, so the name below starts at 136, still over the dimmed code.
        const QRectF avatar((kSide - 56) / 2.0, kCodeBox / 2 - 44, 56, 56);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.avatarFill);
        painter.drawEllipse(avatar);
        const QString nickname = m_state.nickname.value_or(QString());
        QFont initialFont = ThemeContext::instance().font(AppTextStyles::titleLarge());
        painter.setFont(initialFont);
        painter.setPen(palette.textSecondary);
        // An empty nickname has no first letter, which leaves the plain circle.
        painter.drawText(avatar, Qt::AlignCenter, nickname.left(1).toUpper());
        const QFont nameFont = ThemeContext::instance().font(AppTextStyles::bodyMedium());
        painter.setFont(nameFont);
        painter.setPen(palette.textPrimary);
        const QRectF nameBox(16, avatar.bottom() + 8, kSide - 32, QFontMetricsF(nameFont).height());
        painter.drawText(nameBox, Qt::AlignCenter,
                         QFontMetrics(nameFont).elidedText(nickname, Qt::ElideRight, int(nameBox.width())));
        return;
    }
    const QRectF circle = refreshRect();
    QColor fill = palette.surface;
    painter.setPen(QPen(palette.border, 1));
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    // The tint's own alpha is scaled by the hover tween, so it fades in over the surface fill,
    // which stays opaque to the tween.
    QColor hover = palette.hoverFill;
    hover.setAlphaF(hover.alphaF() * m_hover->real());
    painter.setBrush(hover);
    painter.drawEllipse(circle);
    AppIcons::paint(painter, circle.adjusted(12, 12, -12, -12), icons::kRefresh, palette.accent);
    const QFont labelFont = ThemeContext::instance().font(AppTextStyles::bodySmall());
    painter.setFont(labelFont);
    painter.setPen(palette.textPrimary);
    painter.drawText(QRectF(0, circle.bottom() + 6, kSide, QFontMetricsF(labelFont).height()), Qt::AlignCenter,
                     appL10n().qrLoginRefresh());
}

// At progress 0.25 the grabbed old picture is drawn at 0.75 and the new phase at 0.25. Without a
// grabbed picture the new phase is painted at full opacity.
void QrLoginSlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal progress = fadeProgress(m_fade);
    if (progress < 1.0 && !m_outgoing.isNull()) {
        painter.setOpacity(1.0 - progress);
        painter.drawPixmap(0, 0, m_outgoing);
        painter.setOpacity(progress);
    }
    paintPhase(painter);
}

void QrLoginSlot::mouseMoveEvent(QMouseEvent* event) {
    const bool over = showsRefresh() && refreshRect().contains(event->position());
    m_hover->animateTo(over ? 1.0 : 0.0);
    setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Only a left release inside the refresh area counts, and only in a phase that shows the control.
void QrLoginSlot::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && showsRefresh() && refreshRect().contains(event->position()) && m_onRefresh)
        m_onRefresh();
}

// No move event follows once the pointer is outside, so the tint has to be faded out here.
void QrLoginSlot::leaveEvent(QEvent*) { m_hover->animateTo(0.0); }

QrLoginHint::QrLoginHint(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("qrHint"));
    m_fade = makeFade(this);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
}

// render() passes the text on every controller change; the early return keeps an equal text from
// restarting the fade. A hidden hint leaves the fade stopped, which fadeProgress() reads as
// finished, so it shows the new text directly.
void QrLoginHint::setText(const QString& text) {
    if (text == m_text) return;
    m_previous = m_text;
    m_text = text;
    setAccessibleName(text);
    m_fade->stop();
    if (isVisible()) m_fade->start();
    updateGeometry();
    update();
}

// Asks for two lines whatever the text, so that the layout stays put when the hint goes from empty
// to one line or two.
QSize QrLoginHint::sizeHint() const {
    const QFontMetrics metrics(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    return {QrLoginSlot::kSide, metrics.height() * 2};
}

void QrLoginHint::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    painter.setPen(ThemeContext::instance().palette().textSecondary);
    const qreal progress = fadeProgress(m_fade);
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    if (progress < 1.0) {
        painter.setOpacity(1.0 - progress);
        painter.drawText(rect(), flags, m_previous);
    }
    painter.setOpacity(progress);
    painter.drawText(rect(), flags, m_text);
}

QrLoginPage::QrLoginPage(ProviderContainer& container, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("qrLoginPage"));
    // The slot and the controller get the same scheduler, so the countdown is measured on a single
    // clock.
    const std::shared_ptr<Scheduler> scheduler = *container.read(schedulerProvider);
    auto* content = new QWidget;
    auto* title = new QLabel(appL10n().authCredentialScan(), content);
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(ThemeContext::instance().font(AppTextStyles::titleLarge()));
    QPalette titleColour = title->palette();
    titleColour.setColor(QPalette::WindowText, ThemeContext::instance().palette().textPrimary);
    title->setPalette(titleColour);
    // The callback reads m_controller when clicked, not now; the controller is only created
    // further down.
    m_slot = new QrLoginSlot(scheduler, [this] { fireAndForget(m_controller->start(), QStringLiteral("qr.refresh")); },
                             content);
    m_hint = new QrLoginHint(content);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(title);
    layout->addSpacing(16);
    layout->addWidget(m_slot, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(m_hint, 0, Qt::AlignHCenter);
    auto* shell = new LoginWindowShell(container, content, true, std::move(onBack));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    ProviderContainer* owner = &container;
    // The lambda is not a coroutine: it hands on the notifier's task, so its capture is not needed
    // after it returns. Adding co_await here would change that. The container must outlive the
    // controller.
    QrLoginController::SignIn signIn = [owner](JsonValue result) -> QCoro::Task<void> {
        return owner->read(authProvider).signInWithQrResult(std::move(result));
    };
    m_controller = new QrLoginController(*container.read(qrLoginApiProvider), std::move(signIn),
                                         QCoreApplication::applicationVersion(), scheduler,
                                         *container.read(errorReportingProvider), this);
    // Connected before start(), so no change is missed; the direct render() call shows the initial
    // state until the first one arrives.
    connect(m_controller, &QrLoginController::changed, this, &QrLoginPage::render);
    render();
    fireAndForget(m_controller->start(), QStringLiteral("qr.start"));
}

QrLoginPage::~QrLoginPage() {
    // Answers still on their way find the run stopped and change nothing.
    m_controller->stop();
    // The controller is a child and is deleted only by the base destructor, when this class's part
    // is already gone. From here on its signal no longer reaches render().
    disconnect(m_controller, nullptr, this, nullptr);
}

// Can run for every change, however small: the slot fades only on a new phase and the hint only on
// a new text.
void QrLoginPage::render() {
    const QrLoginState& state = m_controller->state();
    m_slot->setState(state);
    m_hint->setText(hintFor(state));
}

// The page is created without a parent, so the caller has to give it one or delete it.
QWidget* createQrLoginPage(ProviderContainer& container, std::function<void()> onBack) {
    return new QrLoginPage(container, std::move(onBack));
}

}  // namespace ostrel
