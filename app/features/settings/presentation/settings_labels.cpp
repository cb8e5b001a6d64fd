/*
 * Small helpers shared by the settings pages: themed labels, gaps, sheet titles that follow the
 * language, and pushes onto a nested navigator. The label and title helpers tie their callbacks to
 * the widget they serve, so callers have nothing to undo.
 */
#include "app/features/settings/presentation/settings_labels.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/widgets/nested_navigator.h"

#include <QEvent>
#include <QLabel>

namespace ostrel {

QLabel* settingsLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, bool bold) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    // The style is captured by reference and must outlive the label. The role is a member pointer,
    // so it picks its colour from whichever palette is current.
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

namespace {

/// Retitles the sheet of the page it watches when the language changes.
class SheetTitleFollower final : public QObject {
public:
    // The page is the parent, so the follower is deleted with it.
    SheetTitleFollower(QWidget* page, std::function<QString()> title) : QObject(page), m_page(page), m_title(std::move(title)) {
        page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A page under another one in the sheet's navigator keeps its title for when it shows again.
        if (watched == m_page && event->type() == QEvent::LanguageChange && m_page->isVisible()) {
            if (ModalChromeController* chrome = DesktopModalSheet::controllerOf(m_page)) chrome->setTitle(m_title());
        }
        // The event is passed on, because the page may rebuild its own texts on it, as
        // E2eeHelpView does.
        return false;
    }

private:
    QWidget* m_page;
    std::function<QString()> m_title;
};

}  // namespace

void followSheetTitle(QWidget* page, std::function<QString()> title) { new SheetTitleFollower(page, std::move(title)); }

QWidget* settingsGap(int height) {
    auto* spacer = new QWidget;
    spacer->setFixedHeight(height);
    return spacer;
}

void pushSettingsPage(QWidget* from, const std::function<QWidget*()>& makePage, const QString& taskName) {
    NestedNavigator* navigator = NestedNavigator::of(from);
    if (!navigator) return;
    // The lambda captures nothing: its arguments are copied into the coroutine's frame, which
    // lives on after the lambda object is gone.
    fireAndForget(
        [](NestedNavigator* nav, QWidget* page) -> QCoro::Task<void> {
            QCoro::Task<QVariant> pushing = nav->push(page);
            co_await std::move(pushing);
        }(navigator, makePage()),
        taskName);
}

}  // namespace ostrel
