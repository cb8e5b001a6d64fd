// The route table and sign-in redirect without a session: the redirect for every location signed
// in and out, the ids a location may carry, the primary-tab switches and the refresh trigger.
#include "app/core/router/auth_change_notifier.h"
#include "app/core/router/desktop_router.h"
#include "app/core/utils/route_ids.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/routing/router.h"
#include "app/framework/state/providers.h"
#include "tests/support/fakes/fake_shell_services.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// A router over the real table whose sign-in flag the test sets.
struct TableRouter {
    // The redirect captures this and reads the member, not the constructor's parameter of the same
    // name, which is gone once the constructor returns. An object of this type must therefore stay
    // at its address while the router is in use.
    explicit TableRouter(bool signedIn) : signedIn(signedIn) {
        RouterConfig config;
        config.routes = desktopRoutes(container);
        config.redirect = [this](const RouteState& state) { return authRedirect(state, this->signedIn); };
        config.initialLocation = kInitialLocation;
        router = std::make_unique<Router>(std::move(config));
    }
    bool signedIn;
    // Declared before the router, so it is destroyed after the routes that were built from it.
    ProviderContainer container;
    std::unique_ptr<Router> router;
};

TEST(AuthRedirect, every_location_signed_in_and_signed_out) {
    struct Case {
        QString location;
        QString signedIn;   // where it ends; "!" + location: the error page there
        QString signedOut;
    };
    // The redirect comes before the verdict on whether a page exists. So /auth/unknown leads to
    // /chat when signed in and is an error only when signed out, while /nowhere leads to /welcome
    // when signed out and is an error only when signed in.
    const Case cases[] = {
        {"/splash", "/splash", "/splash"},
        {"/", "/chat", "/welcome"},
        {"/welcome", "/chat", "/welcome"},
        {"/auth/phone", "/chat", "/auth/phone"},
        {"/auth/email", "/chat", "/auth/email"},
        {"/auth/verify", "/chat", "/auth/verify"},
        {"/auth/unknown", "/chat", "!/auth/unknown"},
        {"/chat", "/chat", "/welcome"},
        {"/contacts", "/contacts", "/welcome"},
        {"/moments", "/moments", "/welcome"},
        {"/settings", "/settings", "/welcome"},
        {"/downloads", "/downloads", "/welcome"},
        {"/glimlet", "/glimlet", "/welcome"},
        {"/local-agents", "/local-agents", "/welcome"},
        {"/sync-history", "/sync-history", "/welcome"},
        {"/chat/cnv_01HZX?name=A%20B&agent=true&group=false&peerId=usr_b", "/chat/cnv_01HZX", "/welcome"},
        {"/nowhere", "!/nowhere", "/welcome"},
    };
    // One router per flag value serves all the cases, each of which is resolved on its own.
    for (const bool signedIn : {true, false}) {
        TableRouter table(signedIn);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.location.toStdString() + (signedIn ? " signed in" : " signed out"));
            const QString expected = signedIn ? c.signedIn : c.signedOut;
            const RouteMatchList match = table.router->resolve(c.location);
            EXPECT_EQ(match.isError(), expected.startsWith('!'));
            // Compares the path without its query, which is why the long chat location is expected
            // as plain /chat/cnv_01HZX. The leading mark is cut off before comparing.
            EXPECT_EQ(match.state.path, expected.startsWith('!') ? expected.mid(1) : expected);
        }
    }
}

TEST(RouteIds, only_the_id_forms_pass) {
    struct Case {
        RouteIdKind kind;
        QString id;
        bool valid;
    };
    // After the prefix, 1 to 64 characters may follow: 64 pass, 65 fail, and so does the bare
    // "cnv_". Letters outside ASCII, spaces, slashes and percent signs are refused. The prefix is
    // case-sensitive, and messages use "msg-" with a dash, not an underscore.
    const Case cases[] = {
        {RouteIdKind::chat, "cnv_01HZX3K4M5N6P7Q8R9S0T1V2W3", true},
        {RouteIdKind::chat, "cnv_dev-chat_1", true},
        {RouteIdKind::chat, "cnv_", false},
        {RouteIdKind::chat, "usr_01HZX", false},
        {RouteIdKind::chat, "cnv_a/../b", false},
        {RouteIdKind::chat, "cnv_a?x=1", false},
        {RouteIdKind::chat, "cnv_a%2F", false},
        {RouteIdKind::chat, "cnv_a b", false},
        {RouteIdKind::chat, "cnv_é", false},
        {RouteIdKind::chat, "cnv_" + QString(64, 'A'), true},
        {RouteIdKind::chat, "cnv_" + QString(65, 'A'), false},
        {RouteIdKind::chat, "", false},
        {RouteIdKind::user, "usr_a", true},
        {RouteIdKind::user, "usr_01HZX3K4M5N6P7Q8R9S0T1V2W3", true},
        {RouteIdKind::user, "cnv_a", false},
        {RouteIdKind::user, "USR_a", false},
        {RouteIdKind::message, "msg-01HZX3K4M5N6P7Q8R9S0T1V2W3", true},
        {RouteIdKind::message, "msg_01HZX", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(isValidRouteId(c.kind, c.id), c.valid);
    }
}

TEST(ChatRoute, malformed_ids_never_reach_the_chat_page) {
    // Signed in, so the redirect to the welcome page can't hide the result.
    TableRouter table(true);
    // The path id and the query ids peerId and msg are each checked against their own kind. One
    // bad value turns the whole location into an error, even where the path id cnv_a is valid;
    // cnv_b fails as a peer because a peer has to be a user.
    const QString refused[] = {
        "/chat/usr_a",
        "/chat/cnv_a%2F..%2Fv1%2Fauth",
        "/chat/cnv_a?peerId=..%2Fadmin",
        "/chat/cnv_a?peerId=cnv_b",
        "/chat/cnv_a?msg=..",
        "/chat/cnv_a?msg=msg-1%3Fx",
    };
    for (const QString& location : refused) {
        SCOPED_TRACE(location.toStdString());
        EXPECT_TRUE(table.router->resolve(location).isError());
    }
    // The name and the draft are free text, so an emoji, a space and a slash are accepted where an
    // id would be refused.
    const RouteState accepted =
        table.router->resolve("/chat/cnv_a?name=%F0%9F%98%80%20x&peerId=usr_b&msg=msg-1&draft=hi%2Fthere").state;
    // This is the pattern of the matched route, not the filled-in path.
    EXPECT_EQ(accepted.fullPath, "/chat/:sessionId");
    EXPECT_EQ(accepted.pathParameter("sessionId"), "cnv_a");
    EXPECT_EQ(accepted.queryParameter("draft"), "hi/there") << "free texts are the page's to show";
}

TEST(PrimaryTabs, switch_by_index_and_by_path) {
    fakes::FakeAppRouter router;
    // Indexes 0 to 3 follow the order of the first four paths expected below.
    for (int index = 0; index < 4; ++index) switchPrimaryTab(router, index);
    // Downloads is reached by its path; the index range ends at settings.
    switchPrimaryTabByPath(router, "/downloads");
    EXPECT_EQ(router.locations, (QStringList{"/chat", "/contacts", "/moments", "/settings", "/downloads"}));
    // 4 and -1 lie just outside the range. They throw before navigating, so the list of visited
    // locations stays at five.
    EXPECT_THROW(switchPrimaryTab(router, 4), AppException);
    EXPECT_THROW(switchPrimaryTab(router, -1), AppException);
    EXPECT_EQ(router.locations.size(), 5);
}

TEST(AuthChangeNotifier, notifies_only_when_the_signed_in_flag_changes) {
    AuthChangeNotifier notifier{Ref()};
    int changes = 0;
    QObject::connect(&notifier, &AuthChangeNotifier::changed, [&changes] { ++changes; });
    // The first state counts as a change, whatever the flag.
    const std::pair<bool, int> steps[] = {{false, 1}, {false, 1}, {true, 2}, {true, 2}, {false, 3}, {true, 4}};
    for (const auto& [signedIn, expected] : steps) {
        notifier.onAuthState(signedIn);
        EXPECT_EQ(changes, expected);
        EXPECT_EQ(notifier.state(), std::optional<bool>(signedIn));
    }
}

}  // namespace
}  // namespace ostrel
