#pragma once

#include "app/core/theme/app_palette.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/brightness.h"
#include "app/core/theme/system_chrome.h"
#include "app/core/theme/text_scaler.h"

#include <QFont>
#include <QObject>
#include <memory>

namespace ostrel {

/// The app's current theme and text scale: where widgets read their palette and fonts from.
/// The shell sets the theme (with the chat colour scheme applied) and the text scale (system,
/// desktop density and user font scale composed); custom widgets repaint on `changed()`. Setting
/// a theme also installs its colours and base font as the application defaults, so stock Qt
/// widgets follow it too. UI thread only.
class ThemeContext : public QObject {
    Q_OBJECT
public:
    static ThemeContext& instance();

    std::shared_ptr<const AppTheme> theme() const { return theme_; }
    /// A copy, so it stays valid whatever the next theme change does.
    AppPalette palette() const { return theme_->palette; }
    Brightness brightness() const { return theme_->brightness; }
    TextScaler textScaler() const { return textScaler_; }
    /// `style`'s font under the current text scale.
    QFont font(const AppTextStyle& style) const { return style.font(textScaler_); }
    SystemOverlayStyle systemOverlayStyle() const { return systemOverlayStyle_; }

    /// Ignores a null theme; emits `changed()` only when the theme object differs.
    void setTheme(std::shared_ptr<const AppTheme> theme);
    void setTextScaler(const TextScaler& scaler);
    void setSystemOverlayStyle(const SystemOverlayStyle& style);

Q_SIGNALS:
    void changed();

private:
    ThemeContext();
    void applyApplicationDefaults() const;

    std::shared_ptr<const AppTheme> theme_;
    TextScaler textScaler_;
    SystemOverlayStyle systemOverlayStyle_;
};

}  // namespace ostrel
