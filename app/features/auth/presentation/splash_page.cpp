#include "app/features/auth/presentation/splash_page.h"

#include "app/core/router/route_pages.h"
#include "app/core/router/startup_routing.h"
#include "app/core/theme/theme_context.h"
#include "app/framework/async/fire_and_forget.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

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

    // After the first frame: the page is on screen before the restore starts.
    QTimer::singleShot(0, this, [this] {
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
