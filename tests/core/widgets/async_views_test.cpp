// Stock page bodies: the asynchronous value view across reloads and failures, the empty and
// error states' buttons, and a gallery of every body.
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/progress_indicators.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <stdexcept>

namespace ostrel {
namespace {

using AsyncShown = AsyncValueViewBase::Shown;

// Wraps the error without throwing, so a test can hand over a failed load as a plain value.
std::exception_ptr asyncLoadFailure() { return std::make_exception_ptr(std::runtime_error("offline")); }

// The retry callback keeps the raw pointer, so the counter must outlive the view built from these
// builders. Tests that need a different callback or a scrollable view change the returned struct
// before passing it on.
AsyncValueView<QStringList>::Builders asyncListBuilders(int* retries) {
    return {
        .data = [](const QStringList& rows) { return new QLabel(rows.join(QLatin1Char('\n'))); },
        .isEmpty = [](const QStringList& rows) { return rows.isEmpty(); },
        .empty = [] { return new EmptyState(0xF013D, QStringLiteral("Nothing here")); },
        .onRetry = [retries] { ++*retries; },
    };
}

// Walks one view through its life: a first load, data, reloads and failures that still carry that
// data, and finally an error that carries none. The order matters, since the middle steps check
// that the widget built for the data is kept.
TEST(AsyncValueViewTest, data_stays_on_screen_through_a_reload_and_a_failed_reload) {
    int retries = 0;
    AsyncValueView<QStringList> view(asyncListBuilders(&retries));
    view.show();

    view.setValue(AsyncValue<QStringList>::loading());
    EXPECT_EQ(view.shown(), AsyncShown::loading);
    EXPECT_NE(view.findChild<CircularProgressIndicator*>(), nullptr);

    const auto loaded = AsyncValue<QStringList>::data({QStringLiteral("Ada"), QStringLiteral("Lin")});
    view.setValue(loaded);
    ASSERT_EQ(view.shown(), AsyncShown::data);
    // A QPointer turns null when its widget is destroyed, which lets the end of the test prove
    // that the old body was freed.
    QPointer<QWidget> rows = view.content();

    struct Step {
        const char* name;
        AsyncValue<QStringList> value;
    };
    // The values derive from the loaded one, so they still hold its two rows. The last two differ
    // in order: a failure during a reload, and a reload begun after a failure.
    const Step steps[] = {
        {"reloading", loaded.reloading()},
        {"reload failed", loaded.reloading().failed(asyncLoadFailure())},
        {"reloading after the failure", loaded.failed(asyncLoadFailure()).reloading()},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        view.setValue(step.value);
        EXPECT_EQ(view.shown(), AsyncShown::data);
        // The same widget, so whatever state it holds survives.
        EXPECT_EQ(view.content(), rows.data());
        // With rows to show, neither the error body nor the spinner may appear, not even beside
        // the data.
        EXPECT_EQ(view.findChild<ErrorState*>(), nullptr);
        EXPECT_EQ(view.findChild<CircularProgressIndicator*>(), nullptr);
    }

    // Unlike failed() on a loaded value, this error is built from nothing and has no rows to fall
    // back on, so the view has to switch bodies.
    view.setValue(AsyncValue<QStringList>::error(asyncLoadFailure()));
    ASSERT_EQ(view.shown(), AsyncShown::error);
    // Widgets released with deleteLater() survive until the event loop handles the deferred
    // delete. No loop runs here, so the event is delivered by hand; without it the pointer check
    // could still see the old widget.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(rows.isNull());
    auto* retry = view.findChild<AppButton*>();
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("Retry"));
    EXPECT_NE(view.findChild<QLabel*>(), nullptr);
    EXPECT_EQ(view.findChild<QLabel*>()->text(), QStringLiteral("Couldn't load"));
    // The click goes through the real button, so it covers the path from the error body to the
    // onRetry builder, not just the callback.
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(retries, 1);
}

TEST(AsyncValueViewTest, retry_that_reloads_at_once_replaces_the_error_state_safely) {
    // Declared before the view because the callback needs it and the view can only be built once
    // the builders are complete. It is filled in before anything can click.
    AsyncValueView<QStringList>* view = nullptr;
    int retries = 0;
    auto builders = asyncListBuilders(&retries);
    builders.onRetry = [&] {
        ++retries;
        // This runs while the button's own click is still being handled, and it replaces the body
        // that holds the button. Destroying the button at once would make the click return into a
        // deleted object.
        view->setValue(AsyncValue<QStringList>::loading());
    };
    AsyncValueView<QStringList> shown(std::move(builders));
    view = &shown;
    shown.show();
    shown.setValue(AsyncValue<QStringList>::error(asyncLoadFailure()));
    QPointer<AppButton> retry = shown.findChild<AppButton*>();
    ASSERT_FALSE(retry.isNull());
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(shown.shown(), AsyncShown::loading);
    // Delivers the pending deletion, after which the button must be gone; a view that merely hid
    // the old body would fail here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(retry.isNull());
}

TEST(AsyncValueViewTest, empty_data_uses_the_empty_widget_only_when_one_is_given) {
    int retries = 0;
    AsyncValueView<QStringList> withEmpty(asyncListBuilders(&retries));
    withEmpty.setValue(AsyncValue<QStringList>::data({}));
    EXPECT_EQ(withEmpty.shown(), AsyncShown::empty);
    EXPECT_NE(withEmpty.findChild<EmptyState*>(), nullptr);

    auto builders = asyncListBuilders(&retries);
    // isEmpty still answers true for the list, but with no builder for the empty state the view
    // falls back to the data builder, which gets the empty list.
    builders.empty = nullptr;
    AsyncValueView<QStringList> withoutEmpty(std::move(builders));
    withoutEmpty.setValue(AsyncValue<QStringList>::data({}));
    EXPECT_EQ(withoutEmpty.shown(), AsyncShown::data);
}

TEST(AsyncValueViewTest, scrollable_view_fills_stock_states_but_not_data) {
    int retries = 0;
    auto builders = asyncListBuilders(&retries);
    builders.scrollable = true;
    builders.topPadding = 24;
    // The view gets a real window and layout because the height checked below exists only after it
    // has been laid out and shown.
    QWidget window;
    window.resize(400, 500);
    auto* view = new AsyncValueView<QStringList>(std::move(builders), &window);
    new QVBoxLayout(&window);
    window.layout()->addWidget(view);
    window.show();

    view->setValue(AsyncValue<QStringList>::loading());
    auto* area = view->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    // Measures the holder around the body rather than the body, whose own size may be smaller.
    EXPECT_EQ(view->content()->parentWidget()->height(), 300);
    view->setValue(AsyncValue<QStringList>::data({QStringLiteral("row")}));
    // No deferred delete is delivered first, so the scroll area must leave the view's children
    // during setValue itself. The area pointer above must not be used from here on.
    EXPECT_EQ(view->findChild<QScrollArea*>(), nullptr);
}

// A label without an action must not leave a dead button behind, so the second case gives the text
// alone and expects none.
TEST(StateBodiesTest, buttons_appear_only_with_their_actions) {
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
        bool button;
    };
    const Case cases[] = {
        {"empty with label and action", [] { return new EmptyState(0xF013D, QStringLiteral("No chats"), QStringLiteral("Start"), [] {}); }, true},
        {"empty with a label but no action", [] { return new EmptyState(0xF013D, QStringLiteral("No chats"), QStringLiteral("Start")); }, false},
        {"error with retry", [] { return new ErrorState([] {}); }, true},
        {"error without retry", [] { return new ErrorState(nullptr, QStringLiteral("Gone")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The body has no parent, so the unique_ptr is its owner and frees it before the next
        // case.
        std::unique_ptr<QWidget> body(c.make());
        EXPECT_EQ(body->findChild<AppButton*>() != nullptr, c.button);
    }
}

TEST(AsyncViewsGalleryTest, gallery_bodies_in_every_look) {
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        // Fetched inside the loop, after the look is applied, so the bodies are built from the
        // texts active under that look.
        const AppLocalizations& texts = activeAppLocalizations();
        auto canvas = test::makeKitCanvas();
        // The width is fixed while the height stays free, so long texts wrap alike on each run and
        // the canvas grows downwards to fit them.
        canvas->setFixedWidth(760);
        auto* grid = new QGridLayout(canvas.get());
        grid->setSpacing(24);
        grid->addWidget(new AppLoadingView(24), 0, 0);
        grid->addWidget(new EmptyState(0xF013D, texts.commonNotSet(), texts.commonEdit(), [] {}), 0, 1);
        grid->addWidget(new ErrorState([] {}), 0, 2);
        grid->addWidget(ResultHero::success(texts.commonSaved(), texts.commonCopied()), 1, 0);
        grid->addWidget(ResultHero::failure(texts.commonDeleteFailed(), texts.errorGeneric()), 1, 1);
        grid->addWidget(
            new EducationBlock(ResultHero::success(texts.commonDone()), texts.commonShare(), texts.commonCopyFilePreparing(),
                               {new EducationBeat(0xF013D, texts.commonCopyFile(), texts.commonCopyFileFailed()),
                                new EducationBeat(0xF636, texts.commonForward(), texts.errorGeneric())}),
            1, 2);
        test::showAtNaturalSize(*canvas);
        EXPECT_FALSE(
            test::saveSnapshot(*canvas, QStringLiteral("async_views_%1").arg(QLatin1String(look.suffix))).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
