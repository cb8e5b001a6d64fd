#pragma once

// The looks every kit widget is photographed in: light and dark, English and Chinese.
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/l10n/app_localizations.h"

#include <QLocale>
#include <QIcon>
#include <QLayout>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <QString>
#include <array>
#include <memory>

namespace ostrel::test {

struct KitLook {
    const char* suffix;
    bool dark;
    QLocale::Language language;
};

inline constexpr std::array<KitLook, 4> kKitLooks{{
    {"light_en", false, QLocale::English},
    {"dark_en", true, QLocale::English},
    {"light_zh", false, QLocale::Chinese},
    {"dark_zh", true, QLocale::Chinese},
}};

/// Puts a look in force for one scope, and light English back afterwards.
class ScopedKitLook {
public:
    explicit ScopedKitLook(const KitLook& look) {
        ThemeContext::instance().setTheme(look.dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        setActiveLocale(QLocale(look.language));
    }
    ~ScopedKitLook() {
        ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
        setActiveLocale(QLocale(QLocale::English));
    }
    ScopedKitLook(const ScopedKitLook&) = delete;
    ScopedKitLook& operator=(const ScopedKitLook&) = delete;
};

/// A page-coloured backdrop for a screenshot, in the look in force.
inline std::unique_ptr<QWidget> makeKitCanvas() {
    auto canvas = std::make_unique<QWidget>();
    canvas->setAutoFillBackground(true);
    QPalette colours = canvas->palette();
    colours.setColor(QPalette::Window, ThemeContext::instance().palette().canvas);
    canvas->setPalette(colours);
    return canvas;
}

/// Shows `widget` at its size hint; adjustSize() would cap a window at two thirds of the screen.
inline void showAtNaturalSize(QWidget& widget) {
    widget.show();
    widget.resize(widget.sizeHint());
    if (widget.layout()) widget.layout()->activate();
}

/// Shows `window` and makes it the active window, so focus and window shortcuts work in it.
inline bool showActive(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

/// A plain glyph (a ring with a dot) standing in for an icon of the app's icon set.
inline QIcon kitSampleIcon() {
    QPixmap glyph(36, 36);
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ThemeContext::instance().palette().textPrimary, 4));
    painter.drawEllipse(QRectF(4, 4, 28, 28));
    painter.setBrush(ThemeContext::instance().palette().textPrimary);
    painter.drawEllipse(QRectF(14, 14, 8, 8));
    return QIcon(glyph);
}

}  // namespace ostrel::test
