#include "app/features/settings/presentation/settings_labels.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/theme_follow.h"

#include <QLabel>

namespace ostrel {

QLabel* settingsLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, bool bold) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    followTheme(label, [label, &style, role, bold] {
        QFont font = ThemeContext::instance().font(style);
        if (bold) font.setWeight(QFont::DemiBold);
        label->setFont(font);
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
    });
    return label;
}

QWidget* settingsGap(int height) {
    auto* spacer = new QWidget;
    spacer->setFixedHeight(height);
    return spacer;
}

}  // namespace ostrel
