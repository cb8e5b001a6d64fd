#include "app/features/auth/presentation/splash_page.h"

#include "app/core/router/route_pages.h"
#include "app/core/router/startup_routing.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icons.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/widgets/after_first_paint.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <iterator>

namespace ostrel {

namespace {

/// An indeterminate spinner: a three-quarter arc turning once a second.
class Spinner final : public QWidget {
public:
    explicit Spinner(int size, QWidget* parent) : QWidget(parent) {
        setFixedSize(size, size);
        m_turn.setStartValue(0.0);
        m_turn.setEndValue(360.0);
        m_turn.setDuration(1000);
        m_turn.setLoopCount(-1);
        connect(&m_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
        m_turn.start();
    }

    void setColour(const QColor& colour) {
        m_colour = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal stroke = 2.5;
        QPen pen(m_colour, stroke);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
        const int start = int(-m_turn.currentValue().toDouble() * 16);
        painter.drawArc(box, start, 270 * 16);
    }

private:
    QVariantAnimation m_turn;
    QColor m_colour;
};

/// Loads the fonts the chat list draws with, then those of a chat's room, while the splash waits on
/// the stored session and the database: a font's first use reads its file, its metrics and shaping
/// tables and renders its first glyphs, a few milliseconds each, and the chat list's first paint
/// (or the click into a chat) would otherwise pay for all of them in one turn of the loop. One font per turn, from the splash's first paint on, so
/// the restore's replies wait for one font at most; it stops with the splash.
class FontWarmUp final : public QObject {
public:
    explicit FontWarmUp(QWidget* page) : QObject(page) {
        runAfterFirstPaint(page, kFontWarmUpBound, [this] { next(); });
    }

private:
    /// A splash never painted (started hidden) still loads them, a little later.
    static constexpr std::chrono::milliseconds kFontWarmUpBound{500};

    void next() {
        const ThemeContext& theme = ThemeContext::instance();
        // In the order the chat list's rows need them: names, previews, times, then the rest.
        const AppTextStyle styles[] = {
            AppTextStyles::bodyLarge().copyWith({.weight = 600}),
            AppTextStyles::bodyMedium(),
            AppTextStyles::labelSmall(),
            AppTextStyles::bodyMedium().copyWith({.weight = 600}),
            AppTextStyles::bodySmall().copyWith({.weight = 500}),
        };
        // Then what a chat opened from the list draws first: the room header's title, and the
        // composer's and the messages' text.
        const AppTextStyle roomStyles[] = {
            AppTextStyles::titleMedium(),
            AppTextStyles::bodyLarge(),
        };
        constexpr int kStyles = int(std::size(styles));
        constexpr int kRoomStyles = int(std::size(roomStyles));
        const auto warm = [&theme](const AppTextStyle& style) {
            QImage canvas(QSize(160, 32), QImage::Format_RGB32);
            QPainter painter(&canvas);
            painter.setFont(theme.font(style));
            painter.drawText(QPointF(0, 24), QStringLiteral("Ag 0123456789:"));
        };
        if (m_step < kStyles) {
            warm(styles[m_step]);
        } else if (m_step == kStyles) {
            // The icon glyphs come from a font of their own.
            for (const AppIconEntry& icon : AppIcons::entries()) {
                if (icon.fontCodePoint == 0) continue;
                AppIcons::has(icon.codePoint);
                break;
            }
        } else if (m_step <= kStyles + kRoomStyles) {
            warm(roomStyles[m_step - kStyles - 1]);
        } else {
            return;
        }
        ++m_step;
        postMicrotask(this, [this] { next(); });
    }

    int m_step = 0;
};

}  // namespace

SplashPage::SplashPage(ProviderContainer& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("splashPage"));
    setAutoFillBackground(true);

    m_wordmark = new QLabel(this);
    m_wordmark->setObjectName(QStringLiteral("splashWordmark"));
    m_wordmark->setTextFormat(Qt::RichText);
    m_wordmark->setAlignment(Qt::AlignCenter);
    auto* spinner = new Spinner(22, this);
    spinner->setObjectName(QStringLiteral("splashSpinner"));
    m_spinner = spinner;

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(m_wordmark, 0, Qt::AlignHCenter);
    layout->addSpacing(24);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &SplashPage::applyTheme);
    applyTheme();
    new FontWarmUp(this);

    // After the first frame: the page is on screen before the restore starts.
    postMicrotask(this, [this] {
        fireAndForget(runSplashBootstrapAndRoute(m_container, PageContext{this, this}),
                      QStringLiteral("splash.bootstrap"));
    });
}

void SplashPage::applyTheme() {
    const AppPalette palette = ThemeContext::instance().palette();
    QPalette colours = this->palette();
    colours.setColor(QPalette::Window, palette.canvas);
    setPalette(colours);
    m_wordmark->setFont(ThemeContext::instance().font(AppTextStyles::displayLarge()));
    m_wordmark->setText(QStringLiteral("<span style=\"color:%1\">Ost</span><span style=\"color:%2\">rel</span>")
                            .arg(palette.textPrimary.name(), palette.accent.name()));
    static_cast<Spinner*>(m_spinner)->setColour(palette.accent);
}

QWidget* createSplashPage(ProviderContainer& container) { return new SplashPage(container); }

}  // namespace ostrel
