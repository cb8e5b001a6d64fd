/*
 * Shows a short-lived accent bar above a child widget whenever a shared counter changes. A change
 * seen by the subscription calls pulse, which shows the bar and sets a timer that swaps it for an
 * empty widget again.
 */
#include "app/core/widgets/refresh_flash.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"

#include <QVBoxLayout>

namespace ostrel {

const StateProvider<int> refreshFlashProvider{QStringLiteral("refreshFlashProvider"), [](Ref&) { return 0; }};

RefreshFlashIndicator::RefreshFlashIndicator(ProviderContainer& container, QWidget* child, QWidget* parent)
    : QWidget(parent),
      m_scheduler(*container.read(schedulerProvider)),
      m_slot(new motion::CrossFadeSwitcher(this, motion::kShort, motion::easeOutCubic(), motion::easeOutCubic())) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_slot);
    if (child) column->addWidget(child, 1);
    // Fills the slot before listening starts, since fireImmediately delivers the first value
    // straight away.
    showFlash(false);
    m_subscription = container.listen(
        refreshFlashProvider,
        [this](const std::shared_ptr<const int>& count) {
            // The first value is the counter as found, not a refresh.
            const bool changed = m_lastCount && *m_lastCount != *count;
            m_lastCount = *count;
            if (changed) pulse();
        },
        {.fireImmediately = true});
}

void RefreshFlashIndicator::pulse() {
    showFlash(true);
    // Storing the new timer replaces that of an earlier pulse, so a second change at 300 ms keeps
    // the bar until 750 ms.
    m_hide = m_scheduler->singleShot(kFlashDuration, this, [this] { showFlash(false); });
}

void RefreshFlashIndicator::showFlash(bool flashing) {
    // A repeated pulse keeps the running bar. The check on current() lets the constructor's first
    // call through, when m_flashing is already false but the slot is empty.
    if (flashing == m_flashing && m_slot->current()) return;
    m_flashing = flashing;
    if (!flashing) {
        auto* off = new QWidget;
        off->setFixedHeight(0);
        m_slot->show(QStringLiteral("flash-off"), off);
        return;
    }
    auto* bar = new LinearProgressIndicator(2);
    bar->setColors(Qt::transparent, ThemeContext::instance().palette().accent);
    m_slot->show(QStringLiteral("flash-on"), bar);
}

}  // namespace ostrel
