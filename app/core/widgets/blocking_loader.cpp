/*
 * Shows a modal loader card on the overlay stack found from a widget, and takes it down again on
 * request. Showing wraps a card in a route, remembers the route and pushes it; hiding walks the
 * remembered routes from the newest back and closes the first one still open. That list is the
 * only link between the two calls, so each show needs its own hide.
 */
#include "app/core/widgets/blocking_loader.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/overlay_support.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/widgets/overlay_stack.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace ostrel {

namespace {

/// The centred card: a spinner, and under it the caller's message while it has one.
class LoaderCard final : public QWidget {
public:
    explicit LoaderCard(LoaderMessage* message) {
        setObjectName(QStringLiteral("blockingLoader"));
        auto* column = new QVBoxLayout(this);
        // The card is painted inset by the shadow margin, so the layout adds that margin to leave
        // 20 pixels of padding inside the visible card.
        const int margin = kFloatingCardShadowMargin + 20;
        column->setContentsMargins(margin, margin, margin, margin);
        column->setSpacing(12);
        column->addWidget(new AppLoadingView(32), 0, Qt::AlignHCenter);
        if (!message) return;
        auto* text = new QLabel(message->text());
        text->setObjectName(QStringLiteral("blockingLoaderMessage"));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        column->addWidget(text);
        followTheme(text, [text] {
            text->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
            QPalette colours = text->palette();
            colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textSecondary);
            text->setPalette(colours);
        });
        // The label is the connection's context, so the connection ends with the label; the
        // guarded pointer covers a message that is destroyed first.
        QPointer<LoaderMessage> source(message);
        connect(message, &LoaderMessage::changed, text, [text, source] {
            if (source) text->setText(source->text());
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const int margin = kFloatingCardShadowMargin;
        QPainter painter(this);
        paintFloatingCard(painter, QRectF(rect()).adjusted(margin, margin, -margin, -margin), 12,
                          ThemeContext::instance().palette().surface);
    }
};

class OverlayBlockingLoader final : public BlockingLoaderService {
public:
    void showBlockingLoader(QWidget* context, LoaderMessage* message) override {
        OverlayStack* stack = OverlayStack::of(context);
        if (!stack) return;
        // Neither a click on the barrier nor Escape closes the route: the loader stays until
        // hideBlockingLoader or other code closes it.
        auto* route = new OverlayRoute(OverlayRouteOptions{.barrier = ThemeContext::instance().palette().dialogBarrier,
                                                           .barrierDismissible = false,
                                                           .escapeDismisses = false});
        route->setObjectName(QStringLiteral("blockingLoaderRoute"));
        QObject::connect(&ThemeContext::instance(), &ThemeContext::changed, route,
                         [route] { route->setBarrier(ThemeContext::instance().palette().dialogBarrier); });
        route->setContent(new LoaderCard(message));
        m_opened.append(route);
        fireAndForget(stack->push(route), QStringLiteral("blocking_loader"));
    }

    void hideBlockingLoader(QWidget*) override {
        // Not the top of the stack: a dialog opened above the loader must survive its closing.
        while (!m_opened.isEmpty()) {
            const QPointer<OverlayRoute> route = m_opened.takeLast();
            if (route && !route->isClosing()) {
                route->close();
                return;
            }
        }
    }

private:
    // Oldest first. The pointers are guarded because a route can be destroyed elsewhere and then
    // reads as null here. With A and B shown and B already closing, one hide drops B's entry and
    // closes A.
    QList<QPointer<OverlayRoute>> m_opened;
};

}  // namespace

std::shared_ptr<BlockingLoaderService> makeBlockingLoaderService() { return std::make_shared<OverlayBlockingLoader>(); }

}  // namespace ostrel
