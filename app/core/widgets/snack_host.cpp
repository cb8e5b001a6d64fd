#include "app/core/widgets/snack_host.h"

#include "app/core/theme/theme_context.h"
#include "app/framework/widgets/overlay_stack.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

namespace {

struct SnackColours {
    QColor background;
    QColor text;
};

// Success, error and warning snacks keep their light-mode tones in dark mode too: white text on
// them stays legible in both, unlike on the lighter dark-mode variants of those roles.
SnackColours snackColoursFor(AppSnackType type, const AppPalette& palette) {
    const AppPalette& fixed = AppPalette::light();
    switch (type) {
    case AppSnackType::success: return {fixed.success, fixed.onAccent};
    case AppSnackType::error: return {fixed.danger, fixed.onAccent};
    case AppSnackType::warning: return {fixed.warning, fixed.onAccent};
    case AppSnackType::info: break;
    }
    return {palette.snackBackground, palette.snackText};
}

class OverlaySnackService final : public AppSnackService {
public:
    explicit OverlaySnackService(std::shared_ptr<Scheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

    void showAppSnack(QWidget* context, const QString& message, AppSnackType type,
                      std::optional<std::chrono::milliseconds> duration) override {
        SnackHost* host = SnackHost::forContext(context);
        if (!host) return;
        host->showSnack(message, type, duration.value_or(defaultSnackDuration(type)), *m_scheduler);
    }

private:
    std::shared_ptr<Scheduler> m_scheduler;
};

}  // namespace

std::chrono::milliseconds defaultSnackDuration(AppSnackType type) {
    switch (type) {
    case AppSnackType::error: return std::chrono::milliseconds(2200);
    case AppSnackType::warning: return std::chrono::milliseconds(1800);
    case AppSnackType::success:
    case AppSnackType::info: break;
    }
    return std::chrono::milliseconds(1400);
}

std::shared_ptr<AppSnackService> makeAppSnackService(std::shared_ptr<Scheduler> scheduler) {
    return std::make_shared<OverlaySnackService>(std::move(scheduler));
}

SnackHost::SnackHost(QWidget* area) : QWidget(area), m_label(new QLabel(this)) {
    setObjectName(QStringLiteral("snackHost"));
    m_label->setObjectName(QStringLiteral("snackText"));
    m_label->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 12);
    layout->addWidget(m_label);
    area->installEventFilter(this);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &SnackHost::applyLook);
    hide();
}

SnackHost* SnackHost::forContext(QWidget* context) {
    if (!context) return nullptr;
    for (QWidget* at = context; at; at = at->parentWidget()) {
        if (auto* host = at->findChild<SnackHost*>(QString(), Qt::FindDirectChildrenOnly)) return host;
    }
    return new SnackHost(context->window());
}

QString SnackHost::message() const { return isVisibleTo(parentWidget()) ? m_label->text() : QString(); }

void SnackHost::showSnack(const QString& message, AppSnackType type, std::chrono::milliseconds duration,
                          Scheduler& scheduler) {
    m_type = type;
    m_label->setText(message);
    applyLook();
    show();
    raise();
    // At the window's level the routes stay above the snack.
    if (auto* stack = parentWidget()->findChild<OverlayStack*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (stack->isVisible()) stack->raise();
    }
    m_timer = scheduler.singleShot(duration, this, [this] { hide(); });
}

void SnackHost::applyLook() {
    const SnackColours colours = snackColoursFor(m_type, ThemeContext::instance().palette());
    m_background = colours.background;
    QFont font = ThemeContext::instance().font(AppTextStyles::bodySmall());
    font.setWeight(QFont::Medium);
    m_label->setFont(font);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, colours.text);
    m_label->setPalette(palette);
    place();
    update();
}

void SnackHost::place() {
    QWidget* area = parentWidget();
    const int height = heightForWidth(area->width());
    setGeometry(0, area->height() - height, area->width(), height);
}

bool SnackHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void SnackHost::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
}

}  // namespace ostrel
