#pragma once

// The page for a location that matches no route: "Page not found" and a way back to the chats.
#include "app/core/widgets/app_icon_names.h"

#include <QWidget>

namespace ostrel {

class ProviderContainer;

class RouteErrorPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kIcon = icons::kExploreOff;

    explicit RouteErrorPage(ProviderContainer& container, QWidget* parent = nullptr);

private:
    void applyTheme();
};

}  // namespace ostrel
