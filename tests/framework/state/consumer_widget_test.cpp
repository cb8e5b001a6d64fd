/*
 * Checks how widgets and plain objects follow the providers they watch. A change only queues an
 * update for the next event loop turn, so several changes in one turn lead to a single render, and
 * the tests call drainEvents to let that turn happen. Each render states anew what it watches: a
 * provider it doesn't ask for this time is let go, and one it asks for again keeps its
 * subscription.
 */
#include "app/framework/async/event_loop.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

const StateProvider<int> applesProvider{"applesProvider", [](Ref&) { return 1; }};
const StateProvider<int> pearsProvider{"pearsProvider", [](Ref&) { return 2; }};
const StateProvider<bool> showPearsProvider{"showPearsProvider", [](Ref&) { return true; }};
// Counts how often the basket name is built. The provider is disposed automatically, so a second
// build would show that its subscription had lapsed between two renders.
int g_basketBuilds = 0;
const Provider<QString> basketNameProvider{"basketNameProvider", [](Ref&) {
    ++g_basketBuilds;
    return QStringLiteral("basket");
}, {.autoDispose = true}};

// A small page that counts its renders and composes its text from up to four providers.
class FruitPage final : public ConsumerWidget {
public:
    explicit FruitPage(ProviderContainer& container) : ConsumerWidget(container), m_label(new QLabel(this)) {
        (new QVBoxLayout(this))->addWidget(m_label);
    }
    int renders = 0;
    QString text() const { return m_label->text(); }

protected:
    void render() override {
        ++renders;
        QString text = *watch(basketNameProvider) + QStringLiteral(": %1 apples").arg(*watch(applesProvider));
        // The pears are watched only while they are shown. After a render without them, a change
        // to their number no longer concerns this page.
        if (*watch(showPearsProvider)) text += QStringLiteral(", %1 pears").arg(*watch(pearsProvider));
        m_label->setText(text);
    }

private:
    QLabel* m_label;
};

class ConsumerWidgetTest : public ::testing::Test {
protected:
    void SetUp() override { g_basketBuilds = 0; }
    ProviderContainer container;
};

TEST_F(ConsumerWidgetTest, renders_once_per_turn_however_many_watched_providers_change) {
    FruitPage page(container);
    EXPECT_EQ(page.renders, 0) << "the first render waits for the next turn";
    drainEvents();
    EXPECT_EQ(page.renders, 1);
    EXPECT_EQ(page.text(), "basket: 1 apples, 2 pears");

    container.set(applesProvider, 5);
    container.set(pearsProvider, 6);
    // Both values have changed but the count hasn't: the render is queued and will pick up the two
    // new numbers together.
    EXPECT_EQ(page.renders, 1);
    drainEvents();
    EXPECT_EQ(page.renders, 2);
    EXPECT_EQ(page.text(), "basket: 5 apples, 6 pears");
}

TEST_F(ConsumerWidgetTest, a_language_change_reaching_its_window_renders_a_nested_page_again_once) {
    // Render writes the texts in the active language, so a page deep inside a window follows a
    // language change however it is nested.
    QWidget window;
    auto* middle = new QWidget(&window);
    // Created without a parent and then placed two levels below the window, which owns it from
    // there on through Qt's parent chain, so nothing here deletes it.
    auto* page = new FruitPage(container);
    page->setParent(middle);
    drainEvents();
    ASSERT_EQ(page->renders, 1);

    QEvent change(QEvent::LanguageChange);
    // The event goes to the window alone and reaches the page because QWidget passes a language
    // change on to its children. It is sent twice to show that the repeats are merged into one
    // render as well.
    QCoreApplication::sendEvent(&window, &change);
    QCoreApplication::sendEvent(&window, &change);
    EXPECT_EQ(page->renders, 1) << "the render waits for the next turn";
    drainEvents();
    EXPECT_EQ(page->renders, 2);
}

TEST_F(ConsumerWidgetTest, a_provider_no_longer_watched_stops_causing_renders) {
    FruitPage page(container);
    // Renders at once. The drain that follows would bring the count to 2 if the first render
    // queued by the constructor were still pending.
    page.renderNow();
    drainEvents();
    EXPECT_EQ(page.renders, 1) << "renderNow took the place of the queued first render";

    container.set(showPearsProvider, false);
    drainEvents();
    EXPECT_EQ(page.text(), "basket: 1 apples");
    // Changes the provider that the last render skipped. The count stays at 2: the first render
    // and the one that hid the pears.
    container.set(pearsProvider, 9);
    drainEvents();
    EXPECT_EQ(page.renders, 2);
}

TEST_F(ConsumerWidgetTest, watched_auto_dispose_providers_live_across_renders_and_go_with_the_page) {
    {
        FruitPage page(container);
        drainEvents();
        container.set(applesProvider, 3);
        drainEvents();
        EXPECT_EQ(page.renders, 2);
        EXPECT_EQ(g_basketBuilds, 1) << "the re-render kept its subscription open";
        EXPECT_TRUE(container.exists(basketNameProvider));
    }
    // The page's subscriptions ended with it at the closing brace, but the disposal itself waits
    // for this turn.
    drainEvents();
    EXPECT_FALSE(container.exists(basketNameProvider));
}

TEST_F(ConsumerWidgetTest, a_watcher_without_a_widget_coalesces_changes_too) {
    int updates = 0;
    ProviderWatcher watcher(container, [&] { ++updates; });
    {
        // The pass brackets one round of watching and ends with its scope, much as a render does
        // for a widget. Asking for the apples twice within it still gives one subscription, hence
        // two watched providers for three calls.
        ProviderWatcher::Pass pass(watcher);
        watcher.watch(applesProvider);
        watcher.watch(pearsProvider);
        watcher.watch(applesProvider);
    }
    EXPECT_EQ(watcher.watchedCount(), 2u);
    container.set(applesProvider, 2);
    container.set(pearsProvider, 3);
    container.set(applesProvider, 4);
    drainEvents();
    EXPECT_EQ(updates, 1);
}

}  // namespace
}  // namespace ostrel
