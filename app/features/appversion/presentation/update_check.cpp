/*
 * Fetches the remote version, compares it with the running build number and answers with the
 * update prompt, a snack or silence. The cold-start and manual checks share fetchRemote and
 * decideUpdate but treat a failure differently: the first swallows it, the second reports it. Both
 * are coroutines on a container they do not own, so after the fetch they test the page's QPointer
 * and the container's disposal before showing anything. The widgets start these checks without
 * waiting for them, and the link's checking flag keeps a second manual check from overlapping the
 * first.
 */
#include "app/features/appversion/presentation/update_check.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/ink_response.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/appversion/data/app_version_api.h"
#include "app/features/appversion/logic/update_decision.h"
#include "app/features/appversion/presentation/update_prompt.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/after_first_paint.h"
#include "app/l10n/app_localizations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

namespace ostrel {

namespace {

constexpr std::chrono::milliseconds kColdStartCheckBound{1000};

struct CheckInputs {
    qint64 local = 0;
    QString label;
};

CheckInputs checkInputs() { return {localBuildNumber(), updatePlatformLabel()}; }

// A missing API is thrown inside the coroutine, so callers meet it at their co_await together with
// the errors of the fetch itself. The local shared_ptr keeps the API alive while the request is
// pending, even if the container lets go of it.
QCoro::Task<RemoteAppVersion> fetchRemote(ProviderContainer* container, QString label) {
    const std::shared_ptr<AppVersionApi> api = *container->read(appVersionApiProvider);
    if (!api) throw AppException(QStringLiteral("no app version API"));
    auto fetching = api->fetch(std::move(label));
    co_return co_await std::move(fetching);
}

/// The link's face: a rounded hover and press highlight behind the label.
class LinkSurface final : public InkResponse {
public:
    using InkResponse::InkResponse;

protected:
    void paintEvent(QPaintEvent*) override {
        // The surface draws nothing while idle or not tappable, leaving only the label. Below,
        // pressed is tested before hovered, so a link that is both gets the stronger 0.16 alpha.
        if (!tappable() || (!hovered() && !pressed())) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = ThemeContext::instance().palette().accent;
        fill.setAlphaF(pressed() ? 0.16 : 0.08);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 20, 20);
        painter.fillPath(path, fill);
    }
};

}  // namespace

qint64 localBuildNumber() {
    const QStringList parts = QCoreApplication::applicationVersion().split(QLatin1Char('.'));
    if (parts.size() < 4) return 0;
    bool ok = false;
    const qint64 build = parts.at(3).trimmed().toLongLong(&ok);
    return ok && build > 0 ? build : 0;
}

QCoro::Task<void> runColdStartUpdateCheck(QPointer<QWidget> context, ProviderContainer* container) {
    try {
        const CheckInputs inputs = checkInputs();
        qDebug().noquote() << QString(QStringLiteral("[appversion] platform=") + inputs.label +
                                      QStringLiteral(" local versionName=") + QCoreApplication::applicationVersion() +
                                      QStringLiteral(" versionCode=") + QString::number(inputs.local));
        auto fetching = fetchRemote(container, inputs.label);
        const RemoteAppVersion remote = co_await std::move(fetching);
        qDebug().noquote() << QString(QStringLiteral("[appversion] remote versionName=") + remote.versionName +
                                      QStringLiteral(" versionCode=") + QString::number(remote.versionCode));
        const UpdateAction action = decideUpdate(inputs.local, remote);
        // The page may have been deleted or the container disposed during the fetch, so both are
        // tested before either is used for the prompt.
        if (!context || container->isDisposed() || !action.available) co_return;
        auto prompting = showUpdatePrompt(context, *container, action.forced,
                                          inputs.local > 0 ? std::optional<qint64>(inputs.local) : std::nullopt, remote);
        co_await std::move(prompting);
    } catch (...) {
        // The silent check: no answer means no prompt.
    }
}

QCoro::Task<void> runManualUpdateCheck(QPointer<QWidget> context, ProviderContainer* container) {
    const AppLocalizations& texts = activeAppLocalizations();
    // The handler only sets this flag; the snack waits until after it, where page and container
    // are tested again because the failure may arrive long after the tap.
    bool failed = false;
    try {
        const CheckInputs inputs = checkInputs();
        auto fetching = fetchRemote(container, inputs.label);
        const RemoteAppVersion remote = co_await std::move(fetching);
        const UpdateAction action = decideUpdate(inputs.local, remote);
        if (!context || container->isDisposed()) co_return;
        if (action.available) {
            auto prompting = showUpdatePrompt(context, *container, action.forced,
                                              inputs.local > 0 ? std::optional<qint64>(inputs.local) : std::nullopt,
                                              remote);
            co_await std::move(prompting);
        } else {
            // Reached for an equal or older remote build, such as 57 against a local 57.
            showPageSnack(*container, PageContext{context.data(), context.data()}, texts.appversionUpToDate(), AppSnackType::success);
        }
    } catch (...) {
        failed = true;
    }
    if (failed && context && !container->isDisposed())
        showPageSnack(*container, PageContext{context.data(), context.data()}, activeAppLocalizations().appversionCheckFailed(),
                      AppSnackType::error);
}

ColdStartUpdateCheck::ColdStartUpdateCheck(ProviderContainer& container, QWidget* child, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("coldStartUpdateCheck"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
    ProviderContainer* owner = &container;
    // After the shell's first frame: a queued turn alone comes before the frame (the page's paint
    // is queued behind it), and the first request of a process sets up the network stack, which
    // would hold the chat list's first rows back. A shell that is never painted (built hidden)
    // checks after a short while all the same.
    runAfterFirstPaint(this, kColdStartCheckBound, [this, owner] {
        // The callback runs some time after construction, and the container may have been disposed
        // in between.
        if (owner->isDisposed()) return;
        fireAndForget(runColdStartUpdateCheck(QPointer<QWidget>(this), owner), QStringLiteral("appversion.coldStart"));
    });
}

UpdateCheckLink::UpdateCheckLink(Scheduler& scheduler, bool checking, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap)), m_checking(checking) {
    setObjectName(QStringLiteral("updateCheckLink"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel;
    m_label->setContentsMargins(12, 4, 12, 4);
    // The label lies over the surface, so without this it would be the target of the mouse events
    // that the surface needs for hover and taps.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    InkCallbacks callbacks;
    callbacks.onTap = [this] {
        // m_onTap is read at tap time, which lets buildUpdateCheckLink construct the link without
        // a handler and set one afterwards; an empty handler is skipped.
        if (!m_checking && m_onTap) m_onTap();
    };
    auto* surface = new LinkSurface(scheduler, callbacks, m_label);
    surface->setObjectName(QStringLiteral("updateCheckLinkSurface"));
    surface->setCursor(Qt::PointingHandCursor);
    // paintEvent reads the hover and press state, so a change of state has to request a repaint.
    connect(surface, &InkResponse::inkStateChanged, surface, qOverload<>(&QWidget::update));
    layout->addWidget(surface);
    followTheme(this, [this] { render(); });
}

void UpdateCheckLink::setChecking(bool checking) {
    if (m_checking == checking) return;
    m_checking = checking;
    render();
}

void UpdateCheckLink::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The label holds text that is already translated, so a language change has to fetch it again.
    if (event->type() == QEvent::LanguageChange) render();
}

// Rebuilds font, text and colour from the current theme, language and checking flag, so a change
// of any of the three needs only this one call.
void UpdateCheckLink::render() {
    const AppLocalizations& texts = activeAppLocalizations();
    const AppPalette palette = ThemeContext::instance().palette();
    const AppTextStyle style = AppTextStyles::bodyMedium().copyWith({.weight = 500});
    m_label->setFont(ThemeContext::instance().font(style));
    m_label->setText(m_checking ? texts.appversionChecking() : texts.appversionCheckUpdate());
    QPalette colours = m_label->palette();
    colours.setColor(QPalette::WindowText, m_checking ? palette.textTertiary : palette.accent);
    m_label->setPalette(colours);
    setCursor(m_checking ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

QWidget* buildUpdateCheckLink(ProviderContainer& container, QWidget* parent) {
    Scheduler& scheduler = **container.read(schedulerProvider);
    ProviderContainer* owner = &container;
    auto* link = new UpdateCheckLink(scheduler, false, {}, parent);
    QPointer<UpdateCheckLink> guard(link);
    // The page keeps the flag: taps while a check runs are ignored, and the flag is cleared only
    // while the link is still shown.
    auto onTap = [guard, owner] {
        if (!guard || guard->checking()) return;
        guard->setChecking(true);
        // The lambda captures nothing and takes the link and container as parameters: the closure
        // is a temporary that is gone after this statement, while parameters are copied into the
        // coroutine's frame and survive its suspensions.
        fireAndForget(
            [](QPointer<UpdateCheckLink> link, ProviderContainer* container) -> QCoro::Task<void> {
                auto checking = runManualUpdateCheck(QPointer<QWidget>(link.data()), container);
                co_await std::move(checking);
                // The await includes the time the prompt is open, so the link stays inert until
                // the dialog closes. A failed check is handled inside runManualUpdateCheck, so the
                // flag is cleared after it too.
                if (link) link->setChecking(false);
            }(guard, owner),
            QStringLiteral("appversion.manualCheck"));
    };
    link->setOnTap(std::move(onTap));
    return link;
}

}  // namespace ostrel
