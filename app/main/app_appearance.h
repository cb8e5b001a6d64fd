#pragma once

// The root's appearance: brightness from the theme mode and, in "system" mode, the desktop's colour
// scheme; the theme with the chat colour scheme; the title bar; the text scale (desktop density
// and the user's font scale); the widget style; the reduced-motion flag.
#include "app/core/providers/device_prefs_providers.h"
#include "app/core/theme/text_scaler.h"
#include "app/framework/state/provider_subscription.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

class QWidget;

namespace ostrel {

class DesktopAppearance;
class ProviderContainer;

/// Whether `mode` draws dark on this desktop; without a desktop appearance "system" is light.
bool isDarkMode(ThemeMode mode, const DesktopAppearance* desktop);

/// The text scale of a window on a screen of `devicePixelRatio`: the desktop's own text scale comes
/// with its font DPI, which the point-sized fonts already follow; then the density factor, then the
/// user's font scale.
TextScaler desktopTextScaler(qreal devicePixelRatio, double userFontScale);

class AppAppearance final : public QObject {
    Q_OBJECT
public:
    /// Applies everything at once and again on every change, for as long as it lives. `root` is the
    /// widget whose screen decides the density.
    AppAppearance(ProviderContainer& container, QWidget* root);
    ~AppAppearance() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyBrightness();
    void applyTextScale();

    ProviderContainer& m_container;
    QPointer<QWidget> m_root;
    std::shared_ptr<DesktopAppearance> m_desktop;
    std::vector<ProviderSubscription> m_subscriptions;
};

}  // namespace ostrel
