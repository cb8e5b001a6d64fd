/*
 * Checks how a page's HTML becomes a name and an icon URL, which titles mark a platform error
 * page, and which requests the fetcher sends the cookie with. The parsing tests are tables of
 * small pages read against one fixed page address. The fetcher is built from three callables, for
 * the token, the opened hosts and the page fetch, so its choices can be seen in the headers
 * FakePageFetch records and in the number of token reads.
 */
#include "app/core/network/service_endpoints.h"
#include "app/core/services/glimlet/glimlet_identity.h"
#include "app/framework/async/run_task.h"
#include "tests/support/qt_printers.h"

#include <QUrl>
#include <gtest/gtest.h>
#include <stdexcept>

namespace ostrel {
namespace {

// The path has a directory so that the two kinds of relative link differ: "fav.ico" resolves to
// /app/fav.ico, while "/t.png" resolves to /t.png.
const QString kPage = QStringLiteral("https://app-x1.example/app/index.html");

// Each candidate is trimmed before it is judged, so one made of blanks counts as absent and the
// next source is tried. Position on the page does not matter: in the first row og:title comes last
// and still wins.
TEST(GlimletIdentity, the_title_comes_from_og_title_then_the_title_element_then_application_name) {
    struct Case {
        const char* name;
        QString html;
        QString title;
    };
    const QString longTitle(200, QLatin1Char('t'));
    // The error page must stay the last row, because the check after the loop takes it with
    // cases.last().
    const QList<Case> cases{
        {"og:title wins",
         QStringLiteral("<title>Element</title><meta name='application-name' content='App'>"
                        "<meta property='og:title' content='  Open Graph  '>"),
         QStringLiteral("Open Graph")},
        {"og:title by name when no property has it",
         QStringLiteral("<title>Element</title><meta name='og:title' content='By name'>"), QStringLiteral("By name")},
        {"a blank og:title falls through to the title element",
         QStringLiteral("<meta property='og:title' content='  '><title>\n  Element \n</title>"), QStringLiteral("Element")},
        {"a blank title element falls through to application-name",
         QStringLiteral("<title>   </title><meta name='application-name' content='App'>"), QStringLiteral("App")},
        {"only the first title element counts",
         QStringLiteral("<title>First</title><body><svg><title>Second</title></svg></body>"), QStringLiteral("First")},
        {"a long title is cut to 160 characters", QStringLiteral("<title>") + longTitle + QStringLiteral("</title>"),
         longTitle.left(160)},
        {"no title at all", QStringLiteral("<p>hello</p>"), QString()},
        {"a platform error page has no identity",
         QString::fromUtf8("<title>404 Not Found · Ostrel Glimlet</title><link rel=icon href=/f.png>"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseGlimletIdentityHtml(kPage, c.html).name, c.title);
    }
    // The error page also links an icon, so comparing the whole identity shows that the icon is
    // dropped together with the name.
    EXPECT_EQ(parseGlimletIdentityHtml(kPage, cases.last().html), GlimletIdentity{});
}

TEST(GlimletIdentity, error_titles_follow_the_platform_pattern_exactly) {
    struct Case {
        const char* title;
        bool error;
    };
    // After trimming, a title must start with exactly three digits and a space, and end with the
    // middle dot and the platform name in this exact case. The space after the dot is optional, as
    // the second row shows; a hyphen instead of the dot, a fourth digit or text before the number
    // makes it an ordinary title.
    const Case cases[] = {
        {"502 Bad Gateway · Ostrel Glimlet", true},
        {"  404 x ·Ostrel Glimlet  ", true},
        {"404 Not Found - Ostrel Glimlet", false},
        {"4040 Not Found · Ostrel Glimlet", false},
        {"404 Not Found · ostrel glimlet", false},
        {"My 404 page · Ostrel Glimlet", false},
    };
    // The middle dot is not ASCII, so the titles are decoded as UTF-8 before the comparison.
    for (const Case& c : cases) EXPECT_EQ(isGlimletPlatformErrorTitle(QString::fromUtf8(c.title)), c.error) << c.title;
}

TEST(GlimletIdentity, the_icon_link_beats_the_touch_icon_and_resolves_against_the_final_url) {
    struct Case {
        const char* name;
        QString html;
        QString icon;
    };
    // The rel value is matched word by word and without regard to case, so 'Shortcut ICON' counts
    // as an icon, and the href is trimmed before it is resolved. An address starting with "//"
    // takes its scheme from the page, which gives https here.
    const QList<Case> cases{
        {"icon after a touch icon still wins",
         QStringLiteral("<link rel='apple-touch-icon' href='/touch.png'><link rel='Shortcut ICON' href=' fav.ico '>"),
         QStringLiteral("https://app-x1.example/app/fav.ico")},
        {"a touch icon when there is no icon link",
         QStringLiteral("<link rel='apple-touch-icon-precomposed' href='/t.png'><link rel=stylesheet href=/s.css>"),
         QStringLiteral("https://app-x1.example/t.png")},
        {"links without an href are skipped",
         QStringLiteral("<link rel=icon><link rel=icon href='  '><link rel=icon href='//cdn.example/i.png'>"),
         QStringLiteral("https://cdn.example/i.png")},
        {"a data: icon gives no icon", QStringLiteral("<link rel=icon href='data:image/png;base64,AAAA'>"), QString()},
        {"no icon link", QStringLiteral("<title>T</title>"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseGlimletIdentityHtml(kPage, c.html).iconUrl, c.icon);
    }
}

/// Answers with a page after asking `headersFor` for the request URL and each redirect in `hops`.
struct FakePageFetch {
    // Requested after the first URL, in this order, so requests[n + 1] belongs to hops[n].
    QStringList hops;
    // Returned whatever the hops were; its own URL is the one relative icon links resolve against.
    // Left empty, it stands for a page that could not be read.
    std::optional<CappedHtmlPage> page;
    bool throws = false;
    QList<std::pair<QString, HttpHeaders>> requests;

    // The returned callable points back to this object, so the object has to outlive the fetcher
    // that holds it; the tests declare it first for that reason.
    GlimletPageFetch fetch() {
        return [this](QString url, HeadersFor headersFor) -> QCoro::Task<std::optional<CappedHtmlPage>> {
            // Thrown inside the coroutine, so the exception reaches whoever awaits the task.
            if (throws) throw std::runtime_error("connection reset");
            for (const QString& requestUrl : QStringList{url} + hops) {
                // Headers are asked for again at every hop, which is what lets the cookie be
                // granted or withheld for each request on its own.
                requests.append({requestUrl, headersFor ? headersFor(QUrl(requestUrl)) : HttpHeaders{}});
            }
            co_return page;
        };
    }
};

TEST(GlimletIdentity, the_fetcher_sends_the_cookie_only_to_opened_https_glimlet_hosts) {
    const QString opened = QStringLiteral("app-open") + Env::glimletHostSuffix();
    const QString other = QStringLiteral("app-other") + Env::glimletHostSuffix();
    const HttpHeaders cookie{{"Cookie", "access_token=tok"}};

    FakePageFetch pages;
    // Together with the first URL this makes four requests: the opened host, the same host in
    // capitals, a host not opened, and the opened host over plain http.
    pages.hops = {QStringLiteral("https://") + opened.toUpper() + QStringLiteral("/next"),
                  QStringLiteral("https://") + other + QStringLiteral("/elsewhere"),
                  QStringLiteral("http://") + opened + QStringLiteral("/plain")};
    pages.page = CappedHtmlPage{QStringLiteral("<title>Todo</title><link rel=icon href=i.png>"),
                                QUrl(QStringLiteral("https://") + other + QStringLiteral("/elsewhere/"))};
    int tokenReads = 0;
    QSet<QString> openedHosts{opened};
    // The opened hosts are captured by reference, so clearing the set further down changes what
    // this same fetcher sees on its next fetch.
    GlimletIdentityFetcher fetcher([&] { ++tokenReads; return std::optional<QString>(QStringLiteral("tok")); },
                                   [&] { return openedHosts; }, pages.fetch());

    const GlimletIdentity identity = runTask(fetcher.fetch(QStringLiteral("https://") + opened + QStringLiteral("/")));
    EXPECT_EQ(identity, (GlimletIdentity{QStringLiteral("Todo"),
                                         QStringLiteral("https://") + other + QStringLiteral("/elsewhere/i.png")}));
    ASSERT_EQ(pages.requests.size(), 4);
    EXPECT_EQ(pages.requests[0].second, cookie);
    EXPECT_EQ(pages.requests[1].second, cookie) << "the host is compared in lower case";
    EXPECT_TRUE(pages.requests[2].second.isEmpty()) << "a redirect to a host not opened carries no cookie";
    EXPECT_TRUE(pages.requests[3].second.isEmpty()) << "plain http never carries it";
    // Two requests carried the cookie, yet the token was read once for the whole fetch.
    EXPECT_EQ(tokenReads, 1);

    // Nobody opened anything yet: the token is not even read.
    openedHosts.clear();
    // Leaves only the second fetch's requests for the loop below.
    pages.requests.clear();
    (void)runTask(fetcher.fetch(QStringLiteral("https://") + opened + QStringLiteral("/")));
    EXPECT_EQ(tokenReads, 1);
    for (const auto& request : pages.requests) EXPECT_TRUE(request.second.isEmpty()) << request.first.toStdString();
}

TEST(GlimletIdentity, a_page_that_cannot_be_read_gives_the_empty_identity) {
    // The first round answers without a page, the second throws; in both the caller gets an
    // identity and no exception.
    for (const bool throws : {false, true}) {
        FakePageFetch pages;
        pages.throws = throws;
        GlimletIdentityFetcher fetcher([] { return std::optional<QString>(); }, [] { return QSet<QString>(); },
                                       pages.fetch());
        EXPECT_EQ(runTask(fetcher.fetch(QStringLiteral("https://app-x1.example/"))), GlimletIdentity{}) << throws;
    }
}

}  // namespace
}  // namespace ostrel
