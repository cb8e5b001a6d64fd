// The URL router: matching with parameters and queries, redirects with their loop guard, the
// navigation stack, and the view that shows it.
#include "app/framework/routing/router.h"
#include "app/framework/widgets/router_view.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Shows the uri as text and the matched pattern as object name, so a test can tell from the widget
// which route built it. The page key is passed through from the state.
RoutePage labelPage(const RouteState& state) {
    auto* label = new QLabel(state.uri);
    label->setObjectName(state.fullPath);
    return RoutePage{label, state.pageKey};
}

// The fixed object name marks the error page, and the label's text carries the message for the
// tests to read.
RoutePage errorPage(const RouteState& state) {
    auto* label = new QLabel(state.error);
    label->setObjectName(QStringLiteral("error"));
    return RoutePage{label, state.pageKey};
}

/// A table with a shell, a parameterised route that refuses ids not starting with "c", and one
/// with two parameters.
RouterConfig sampleConfig() {
    // Order matters in this table: routes are tried from first to last, and the two entries for
    // "/item/:id" rely on it. An id such as "c1" is taken by the first, while "x9" is refused
    // there and falls to the second.
    RouterConfig config;
    config.routes = {
        redirectRoute("/", [](const RouteState&) { return std::optional<QString>("/home"); }),
        shellRoute(
            [](const RouteState&, QWidget* navigator) {
                // The shell wraps the navigator it is given. Reparenting hands the navigator to
                // the frame, so by Qt's parent rule it is deleted along with it.
                auto* frame = new QWidget;
                frame->setObjectName("shellFrame");
                navigator->setParent(frame);
                return frame;
            },
            {pathRoute("/home", labelPage), pathRoute("/other", labelPage)}),
        pathRoute("/item/:id", labelPage, {},
                  [](const RouteState& state) { return state.pathParameter("id").startsWith('c'); }),
        pathRoute("/item/:id", [](const RouteState& state) {
            // Builds the same page as the route above but renames it, which makes the fallback
            // visible in the widget.
            RoutePage page = labelPage(state);
            page.widget->setObjectName("fallbackItem");
            return page;
        }),
        pathRoute("/a/:x/b/:y", labelPage),
    };
    config.errorBuilder = errorPage;
    config.initialLocation = "/home";
    return config;
}

// Resolves locations without navigating. A trailing slash is ignored after a complete path but
// doesn't stand in for a missing parameter, letter case counts, and a location has to start with a
// slash. Parameter values arrive percent-decoded, so "c%20one" reads as "c one".
TEST(RouterMatching, paths_parameters_and_refusals) {
    Router router(sampleConfig());
    struct Case {
        QString location;
        QString fullPath;  // empty: no route
        QHash<QString, QString> parameters;
    };
    const Case cases[] = {
        {"/home", "/home", {}},
        {"/home/", "/home", {}},
        {"/other", "/other", {}},
        {"/item/c1", "/item/:id", {{"id", "c1"}}},
        {"/item/c%20one", "/item/:id", {{"id", "c one"}}},
        {"/a/1/b/2", "/a/:x/b/:y", {{"x", "1"}, {"y", "2"}}},
        // The first route refuses, the next one with the same pattern takes it.
        {"/item/x9", "/item/:id", {{"id", "x9"}}},
        {"/item", "", {}},
        {"/item//", "", {}},
        {"/item/c1/more", "", {}},
        {"/Home", "", {}},
        {"/nowhere", "", {}},
        {"home", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        const RouteMatchList match = router.resolve(c.location);
        EXPECT_EQ(match.state.fullPath, c.fullPath);
        // An unmatched location has an empty pattern and counts as an error, so one column of the
        // table serves both checks.
        EXPECT_EQ(match.isError(), c.fullPath.isEmpty());
        EXPECT_EQ(match.state.pathParameters, c.parameters);
    }
    // The match lists the routes from the outside in: the shell first, then the child that holds
    // the path.
    EXPECT_EQ(router.resolve("/home").routes.size(), 2) << "a shell child matches through its shell";
    EXPECT_TRUE(router.resolve("/home").routes.front()->isShell());
}

TEST(RouterMatching, query_parameters_are_decoded_and_the_first_of_a_name_wins) {
    Router router(sampleConfig());
    // The query is split before it is decoded, so the %26 in the first name becomes part of the
    // value and doesn't start a new parameter. A plus sign reads as a space, a name without a
    // value is still present, and the fragment is dropped from the uri while the query keeps its
    // encoded form.
    const RouteState state = router.resolve("/item/c1?name=A%20B%26C&agent=true&name=second&plus=a+b&empty=#frag").state;
    EXPECT_EQ(state.path, "/item/c1");
    EXPECT_EQ(state.uri, "/item/c1?name=A%20B%26C&agent=true&name=second&plus=a+b&empty=");
    EXPECT_EQ(state.queryParameter("name"), "A B&C");
    EXPECT_EQ(state.queryParameter("agent"), "true");
    EXPECT_EQ(state.queryParameter("plus"), "a b");
    EXPECT_TRUE(state.queryParameters.contains("empty"));
    EXPECT_EQ(state.queryParameter("missing", "fallback"), "fallback");
}

TEST(RouterRedirects, top_level_first_then_routes_and_chains_are_followed) {
    QStringList seen;
    RouterConfig config = sampleConfig();
    // Records each location it is asked about, which lets the test check the order of the hops.
    config.redirect = [&seen](const RouteState& state) -> std::optional<QString> {
        seen.append(state.uri);
        if (state.path == "/a/1/b/2") return QString("/");
        return std::nullopt;
    };
    Router router(std::move(config));
    // Drops whatever the callback saw while the router was being constructed, so only the resolve
    // below is recorded.
    seen.clear();
    const RouteMatchList match = router.resolve("/a/1/b/2", QVariant(7));
    EXPECT_EQ(match.state.uri, "/home");
    EXPECT_EQ(match.state.extra, QVariant(7)) << "the extra object travels with the redirects";
    // The top-level redirect sends the first location to "/", and the route's own redirect sends
    // that on to "/home". The top-level callback is asked again after each hop, hence three
    // entries.
    EXPECT_EQ(seen, (QStringList{"/a/1/b/2", "/", "/home"}));
}

TEST(RouterRedirects, loops_and_long_chains_end_on_the_error_page) {
    struct Case {
        const char* name;
        std::function<std::optional<QString>(const RouteState&)> redirect;
        const char* error;
    };
    // Two ways of not ending. The first returns to a place already visited: "/item/c1" goes to
    // "/home", then "/other", then "/home" again. The second counts its id up from c1 to c2, c3
    // and so on, so no location repeats and only the limit on the number of redirects can stop it.
    const Case cases[] = {
        {"ping-pong", [](const RouteState& s) -> std::optional<QString> {
             return s.path == "/home" ? QString("/other") : QString("/home");
         }, "redirect loop"},
        {"endless chain", [](const RouteState& s) -> std::optional<QString> {
             return QString("/item/c%1").arg(s.pathParameter("id").mid(1).toInt() + 1);
         }, "too many redirects"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouterConfig config = sampleConfig();
        config.redirect = c.redirect;
        Router router(std::move(config));
        const RouteMatchList match = router.resolve("/item/c1");
        EXPECT_TRUE(match.isError());
        EXPECT_TRUE(match.state.error.startsWith(c.error)) << match.state.error.toStdString();
        // The error keeps the location that was asked for, not the hop at which the chain was
        // given up.
        EXPECT_EQ(match.state.uri, "/item/c1");
    }

    // A redirect that answers the location itself is no redirect.
    RouterConfig config = sampleConfig();
    config.redirect = [](const RouteState& s) { return std::optional<QString>(s.uri); };
    Router router(std::move(config));
    EXPECT_EQ(router.resolve("/other").state.fullPath, "/other");

    // Five redirects pass; the sixth is one too many.
    RouterConfig limited = sampleConfig();
    limited.redirect = [](const RouteState& s) -> std::optional<QString> {
        // The id's leading letter is cut off to get the number, and redirecting ends at 6. From c1
        // that takes five hops, from c0 it takes six, which puts the two calls below on either
        // side of the limit.
        const int n = s.pathParameter("id").mid(1).toInt();
        return n < 6 ? std::optional<QString>(QString("/item/c%1").arg(n + 1)) : std::nullopt;
    };
    Router bounded(std::move(limited));
    EXPECT_EQ(bounded.resolve("/item/c1").state.uri, "/item/c6");
    EXPECT_TRUE(bounded.resolve("/item/c0").isError());
}

// Walks one router through a long sequence, each step starting from the stack the last one left.
// The signal spy runs along from the start and is checked at the end.
TEST(RouterNavigation, go_push_pop_and_refresh_keep_the_stack_and_signal_changes) {
    bool blocked = false;
    RouterConfig config = sampleConfig();
    // The flag is captured by reference, so the test can switch the redirect on later without
    // building a new router. It mustn't go out of scope before the router does.
    config.redirect = [&blocked](const RouteState& s) -> std::optional<QString> {
        if (blocked && s.path != "/other") return QString("/other");
        return std::nullopt;
    };
    Router router(std::move(config));
    QSignalSpy locations(&router, &Router::locationChanged);
    EXPECT_EQ(router.currentLocation(), "/home");
    EXPECT_FALSE(router.canPop());

    router.push("/item/c1?x=1", QVariant("payload"));
    // The same location is pushed twice to show that equal locations still get separate entries
    // and separate page keys.
    router.push("/item/c1?x=1");
    EXPECT_EQ(router.stackedPaths(), (QStringList{"/home", "/item/c1", "/item/c1"}));
    EXPECT_NE(router.stack()[1].state.pageKey, router.stack()[2].state.pageKey) << "each push is a page of its own";
    EXPECT_EQ(router.stack()[1].state.extra, QVariant("payload"));
    router.pop();
    // The entry below has the same location as the one removed, so this pop changes the stack but
    // not the current location.
    EXPECT_EQ(router.currentLocation(), "/item/c1?x=1");
    router.pop();
    router.pop();  // the last entry stays
    EXPECT_EQ(router.stackedPaths(), QStringList{"/home"});

    router.go("/nowhere");
    // An unknown location is still put on the stack, as an error entry that keeps the requested
    // path.
    EXPECT_TRUE(router.stack().back().isError());
    EXPECT_EQ(router.currentPath(), "/nowhere");

    router.go("/home");
    router.push("/item/c2");
    blocked = true;
    // Refresh resolves again what is already on the stack. With the flag now set, the current
    // "/item/c2" redirects to "/other", and the entries below it go as well.
    router.refresh();
    EXPECT_EQ(router.stackedPaths(), QStringList{"/other"}) << "a refresh that redirects replaces the stack";
    router.push("/item/c3");
    EXPECT_EQ(router.stackedPaths(), QStringList{"/other"}) << "a redirected push acts as a go";
    router.refresh();
    blocked = false;

    QStringList seen;
    for (const QList<QVariant>& call : locations) seen.append(call.front().toString());
    // The signal is sent only when the current location differs from before. The second push of
    // the same uri, the pop back to it, the pop on the last entry and the last push and refresh,
    // which stay on "/other", therefore leave no trace in the list.
    EXPECT_EQ(seen, (QStringList{"/item/c1?x=1", "/home", "/nowhere", "/home", "/item/c2", "/other"}));
}

TEST(RouterView, shows_the_top_page_keeps_the_shell_and_deletes_what_left_the_stack) {
    Router router(sampleConfig());
    {
        // The inner scope ends the view before the router, so the check after it can show that the
        // router no longer has a navigator.
        RouterView view(router);
        EXPECT_TRUE(router.hasNavigator());
        ASSERT_NE(view.currentPage(), nullptr);
        EXPECT_EQ(view.currentPage()->objectName(), "/home");
        // The guarded pointers turn null when their widget is deleted, which is how the end of the
        // test sees the deletions. For a page in a shell, currentWidget is the outer frame and
        // currentPage the page inside it.
        QPointer<QWidget> frame = view.currentWidget();
        EXPECT_EQ(frame->objectName(), "shellFrame");
        QPointer<QWidget> home = view.currentPage();

        router.go("/other");
        EXPECT_EQ(view.currentWidget(), frame.data()) << "switching tabs keeps the shell's frame";
        EXPECT_EQ(view.currentPage()->objectName(), "/other");
        EXPECT_TRUE(frame->isAncestorOf(view.currentPage()));

        router.push("/item/c1");
        EXPECT_EQ(view.currentPage()->objectName(), "/item/:id");
        QPointer<QWidget> item = view.currentPage();
        router.pop();
        // The shell stayed on the stack under the pushed page, so popping shows the same frame
        // again and doesn't build a new one.
        EXPECT_EQ(view.currentWidget(), frame.data());

        router.go("/missing");
        EXPECT_EQ(view.currentPage()->objectName(), "error");
        EXPECT_EQ(qobject_cast<QLabel*>(view.currentPage())->text(), "no route for location: /missing");
        // Widgets that left the stack are deleted through deferred deletion, and no event loop is
        // running here to carry it out, so the pending delete events are sent by hand. Before this
        // line the pointers could still be set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(home.isNull());
        EXPECT_TRUE(item.isNull());
        EXPECT_TRUE(frame.isNull());
    }
    EXPECT_FALSE(router.hasNavigator());
}

TEST(RouterView, a_failing_builder_shows_the_error_page) {
    RouterConfig config = sampleConfig();
    config.routes.append(pathRoute("/broken", [](const RouteState&) -> RoutePage {
        // The view catches what a page builder throws and shows the error page with the
        // exception's text in place of the page.
        throw std::runtime_error("page exploded");
    }));
    Router router(std::move(config));
    RouterView view(router);
    router.go("/broken");
    ASSERT_NE(view.currentPage(), nullptr);
    EXPECT_EQ(view.currentPage()->objectName(), "error");
    EXPECT_EQ(qobject_cast<QLabel*>(view.currentPage())->text(), "page exploded");
}

TEST(RouterView, a_page_that_navigates_while_it_is_built_leaves_the_view_on_the_new_location) {
    // The route table has to exist before the router, so the builder reaches the router through a
    // pointer that is filled in afterwards. It must be set before anything navigates to "/bounce".
    Router* self = nullptr;
    RouterConfig config = sampleConfig();
    config.routes.append(pathRoute("/bounce", [&self](const RouteState& state) {
        // Changes the stack while the view is still building the page for the push. The page
        // returned afterwards belongs to an entry that is already gone, and the view must not show
        // it over "/other".
        self->go("/other");
        return labelPage(state);
    }));
    Router router(std::move(config));
    self = &router;
    RouterView view(router);
    router.push("/bounce");
    EXPECT_EQ(router.stackedPaths(), QStringList{"/other"});
    ASSERT_NE(view.currentPage(), nullptr);
    EXPECT_EQ(view.currentPage()->objectName(), "/other");
    EXPECT_EQ(view.count(), 1) << "the bounced page is gone from the view";
}

}  // namespace
}  // namespace ostrel
