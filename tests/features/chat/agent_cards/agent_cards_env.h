/*
 * Gives a card test a real window and a provider container whose services are replaced by fakes
 * the test can reach as members. Building the struct creates the fakes, then the container over
 * them, then the window; add() puts a card into the column and lets it settle before the test
 * reads it. Tests drive time through the scheduler, steer replies through the fakes, and read back
 * what the cards recorded there. The look struct switches process-wide theme and language, so it
 * is built before the cards and outlives them.
 */
#pragma once

// A shown window over a container on fake time with the agents' fakes: the agent repository, the
// permission requests behind the realtime sink, and a recording snack service.
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/fakes/fake_feature_services.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QVBoxLayout>
#include <QWidget>
#include <memory>

namespace ostrel::test {

struct AgentCardsEnv {
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<fakes::FakeAgentRepository> agents = std::make_shared<fakes::FakeAgentRepository>();
    std::shared_ptr<fakes::FakePermissionRequestNotifier> requests = std::make_shared<fakes::FakePermissionRequestNotifier>();
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    // Members initialise in declaration order, so the four fakes have to stay above the container:
    // this lambda copies their pointers while the container is being built.
    ProviderContainer container{[this] {
        std::vector<Override> overrides;
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(agentRepositoryProvider.overrideWithValue(std::shared_ptr<AgentRepository>(agents)));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        // The sink hands out a raw pointer, so the lambda keeps its own shared_ptr copy and the
        // notifier lives as long as the sink does.
        overrides.push_back(permissionRequestSinkProvider.overrideWithValue(
            PermissionRequestSink([requests = requests]() -> PermissionRequestNotifier* { return requests.get(); })));
        return overrides;
    }()};
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QVBoxLayout* column = new QVBoxLayout(window.get());

    explicit AgentCardsEnv(int width = 520) {
        column->setContentsMargins(0, 0, 0, 0);
        // The stretch stays the last item and takes the spare height, which keeps the cards at the
        // top.
        column->addStretch();
        window->resize(width, 640);
        window->show();
    }
    ~AgentCardsEnv() {
        // The widgets were built over the container, so they go first. Left to the member
        // destructors, the window would outlive the dispose() call below.
        window.reset();
        container.dispose();
    }

    template <typename W>
    W* add(W* widget) {
        // The stretch sits at count() - 1, so the new widget lands just before it: with one card
        // present count() is 2 and the next goes in at index 1. The layout also hands the widget
        // to the window, which then owns it.
        column->insertWidget(column->count() - 1, widget);
        frames(2);
        return widget;
    }
};

/// The theme and the language of a screenshot, back to light English at the end.
struct AgentCardsLook {
    AgentCardsLook(bool dark, const QLocale& locale) {
        ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        setActiveLocale(locale);
    }
    // Sets fixed defaults instead of the values found at construction, so an inner scope would not
    // give an outer one its look back.
    ~AgentCardsLook() {
        ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
        setActiveLocale(QLocale(QLocale::English));
    }
};

}  // namespace ostrel::test
