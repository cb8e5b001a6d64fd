/*
 * Checks the helpers that recognise Glimlet links in text, shorten hosts, choose a display name,
 * add the language to a URL and cut a URL down to its origin, and then the rules for the
 * configurable host suffix. Hosts are built from the suffix in force instead of a fixed domain, so
 * the expectations follow the configuration. Two of the tests change state shared by the whole
 * process, the active locale and an environment variable, and end with English set and the
 * variable removed.
 */
#include "app/core/network/service_endpoints.h"
#include "app/core/services/glimlet/glimlet_links.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt_printers.h"

#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// A Glimlet host under the configured suffix.
QString glimletHost(const QString& label) { return label + Env::glimletHostSuffix(); }

/// The platform's own domain: the suffix without its leading "." and application label.
QString platformDomain() {
    // The search starts at index 1 to step over the leading dot. For ".apps.platform.test" the
    // next dot is at 5, so mid(6) gives "platform.test".
    const QString& suffix = Env::glimletHostSuffix();
    return suffix.mid(suffix.indexOf(QLatin1Char('.'), 1) + 1);
}

TEST(GlimletLinks, glimlet_urls_are_http_or_https_on_a_host_longer_than_the_suffix) {
    struct Case {
        QString text;
        bool glimlet;
    };
    const QString suffix = Env::glimletHostSuffix();
    // Blanks around the address and capitals in scheme or host are accepted. The bare suffix
    // without a label in front is not a Glimlet host, and a host name that appears only in the
    // path does not count.
    const QList<Case> cases{
        {QStringLiteral("https://") + glimletHost(QStringLiteral("app-x1")) + QStringLiteral("/a?b=1"), true},
        {QStringLiteral("  HTTP://") + glimletHost(QStringLiteral("APP-X1")).toUpper() + QStringLiteral("  "), true},
        {QStringLiteral("https://") + suffix.mid(1), false},
        {QStringLiteral("https://") + platformDomain(), false},
        {QStringLiteral("ftp://") + glimletHost(QStringLiteral("app-x1")) + QStringLiteral("/"), false},
        {QStringLiteral("https://app-x1.example.com/"), false},
        {QStringLiteral("https://evil.test/") + glimletHost(QStringLiteral("app-x1")), false},
        {QString(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isGlimletUrl(c.text), c.glimlet) << c.text.toStdString();
}

TEST(GlimletLinks, the_first_glimlet_url_in_text_leaves_closing_punctuation_behind) {
    const QString url = QStringLiteral("https://") + glimletHost(QStringLiteral("app-todo")) + QStringLiteral("/list");
    struct Case {
        QString text;
        std::optional<QString> found;
    };
    // In the first row the link runs straight into a full-width bracket and full stop with no
    // space between, and both are left out. The second row skips an ordinary link to reach the
    // Glimlet one, and the third finds nothing, as one address has the wrong scheme and the other
    // lacks an application label.
    const QList<Case> cases{
        {QString::fromUtf8("看看这个（") + url + QString::fromUtf8("）。"), url},
        {QStringLiteral("first https://example.com/a, then ") + url + QStringLiteral("!"), url},
        {QStringLiteral("ftp://") + glimletHost(QStringLiteral("app-todo")) + QStringLiteral(" and https://") +
             platformDomain() + QStringLiteral("/"),
         std::nullopt},
        {QStringLiteral("no link here"), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(firstGlimletUrl(c.text), c.found) << c.text.toStdString();

    // Only blanks may surround a bare link. The closing full stop that the search above would
    // leave behind is enough to make the text more than a link.
    EXPECT_TRUE(isBareGlimletLink(QStringLiteral("  ") + url + QStringLiteral("\n")));
    EXPECT_FALSE(isBareGlimletLink(url + QStringLiteral("。")));
    EXPECT_FALSE(isBareGlimletLink(QStringLiteral("see ") + url));
}

TEST(GlimletLinks, short_labels_and_names) {
    const QString longHost = glimletHost(QStringLiteral("app-abcdefghijkl"));
    struct LabelCase {
        QString host;
        QString label;
    };
    // The label is "app-" and at most eight characters after it, in lower case, so
    // "app-abcdefghijkl" gives "app-abcdefgh" and "app-short" stays whole. A host outside the
    // suffix, or one whose label does not start with "app-", comes back as it was, capitals
    // included.
    const QList<LabelCase> labels{
        {longHost, QStringLiteral("app-abcdefgh")},
        {QStringLiteral(" ") + longHost.toUpper() + QStringLiteral(" "), QStringLiteral("app-abcdefgh")},
        {glimletHost(QStringLiteral("app-short")), QStringLiteral("app-short")},
        {QStringLiteral("Docs.Example.COM"), QStringLiteral("Docs.Example.COM")},
        {glimletHost(QStringLiteral("web-abcdefghijkl")), glimletHost(QStringLiteral("web-abcdefghijkl"))},
    };
    for (const LabelCase& c : labels) EXPECT_EQ(shortGlimletHostLabel(c.host), c.label) << c.host.toStdString();

    struct NameCase {
        QString stored;
        std::optional<GlimletIdentity> identity;
        QString name;
    };
    // The page's name wins once trimmed, then the stored name, then the short label of the host. A
    // stored name that is merely the host in capitals, or only blanks, also ends as the short
    // label.
    const QList<NameCase> names{
        {QStringLiteral("Stored"), GlimletIdentity{QStringLiteral("  Page  "), QString()}, QStringLiteral("Page")},
        {QStringLiteral("Stored"), GlimletIdentity{QStringLiteral("  "), QStringLiteral("https://i/")}, QStringLiteral("Stored")},
        {longHost.toUpper(), std::nullopt, QStringLiteral("app-abcdefgh")},
        {QStringLiteral("  "), std::nullopt, QStringLiteral("app-abcdefgh")},
    };
    for (const NameCase& c : names) EXPECT_EQ(resolveGlimletName(c.stored, longHost, c.identity), c.name);
}

TEST(GlimletLinks, lang_is_set_to_the_active_locale_and_origins_keep_their_port) {
    const QString host = glimletHost(QStringLiteral("app-x1"));
    // Language, script and region are all set, yet the expected tag is "zh-Hant": the script is
    // kept and the region dropped.
    setActiveLocale(QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan));
    // The address has no path and already names a language. The path becomes "/", the old lang
    // value is replaced instead of joined by a second one, and theme is kept.
    const QUrl withLang(glimletUrlWithLang(QStringLiteral("https://") + host + QStringLiteral("?theme=dark&lang=en")));
    // Switched back at once, as the locale is shared by the process and the "lang=en" expected
    // below depends on it.
    setActiveLocale(QLocale(QLocale::English));
    EXPECT_EQ(withLang.path(), QStringLiteral("/"));
    const QUrlQuery query(withLang);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("theme")), QStringLiteral("dark"));
    EXPECT_EQ(query.allQueryItemValues(QStringLiteral("lang")), QStringList{QStringLiteral("zh-Hant")});
    // The query goes in before the fragment; after the "#" it would be part of the fragment.
    EXPECT_EQ(glimletUrlWithLang(QStringLiteral("https://") + host + QStringLiteral("/p#top")),
              QStringLiteral("https://") + host + QStringLiteral("/p?lang=en#top"));
    // The bracket is never closed, so this does not parse as a URL, and such text is returned
    // unchanged.
    EXPECT_EQ(glimletUrlWithLang(QStringLiteral("http://[::1")), QStringLiteral("http://[::1"));

    struct OriginCase {
        QString url;
        std::optional<QString> origin;
    };
    // Unlike the link checks, this takes any http or https host, not only Glimlet ones. A port
    // that is given stays in the origin; another scheme or a relative address has none.
    const QList<OriginCase> origins{
        {QStringLiteral("https://") + host + QStringLiteral("/deep/path?q=1"), QStringLiteral("https://") + host + QStringLiteral("/")},
        {QStringLiteral("http://127.0.0.1:8443/x"), QStringLiteral("http://127.0.0.1:8443/")},
        {QStringLiteral("ftp://") + host + QStringLiteral("/"), std::nullopt},
        {QStringLiteral("/relative/only"), std::nullopt},
    };
    for (const OriginCase& c : origins) EXPECT_EQ(glimletOriginUrl(c.url), c.origin) << c.url.toStdString();
}

TEST(GlimletLinks, the_host_suffix_setting_needs_a_dot_and_two_labels) {
    struct Case {
        const char* text;
        std::optional<QString> suffix;
    };
    // The text is trimmed and put in lower case before it is judged. After the leading dot come at
    // least two labels, none of them empty, so a doubled or trailing dot fails, as do a slash
    // inside a label and a hyphen at its start.
    const Case cases[] = {
        {".apps.platform.test", QStringLiteral(".apps.platform.test")},
        {" .Apps.Platform ", QStringLiteral(".apps.platform")},
        {".platform", std::nullopt},
        {"apps.platform.test", std::nullopt},
        {"..apps.platform", std::nullopt},
        {".apps..platform", std::nullopt},
        {".apps.platform.", std::nullopt},
        {".apps/x.platform", std::nullopt},
        {".-apps.platform", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServiceEndpoints::validGlimletHostSuffix(QString::fromUtf8(c.text)), c.suffix) << c.text;
    }
    EXPECT_EQ(ServiceEndpoints(ServiceEndpoints::defaultServiceOrigin).glimletHostSuffix(),
              ServiceEndpoints::defaultGlimletHostSuffix);
    // A bad suffix passed to the constructor throws, whereas a bad one from the environment,
    // below, is replaced by the default.
    EXPECT_THROW(ServiceEndpoints(ServiceEndpoints::defaultServiceOrigin, ServiceEndpoints::defaultWebsiteOrigin,
                                  QStringLiteral(".single")),
                 ServiceOriginException);

    qputenv("OSTREL_GLIMLET_HOST_SUFFIX", "not a suffix");
    {
        // Captures the log for this block only, to see that the message about the rejected value
        // names the variable.
        test::MessageCapture log;
        EXPECT_EQ(ServiceEndpoints::glimletHostSuffixFromEnvironment(), ServiceEndpoints::defaultGlimletHostSuffix);
        EXPECT_TRUE(log.text().contains(QStringLiteral("OSTREL_GLIMLET_HOST_SUFFIX"))) << log.text().toStdString();
    }
    qputenv("OSTREL_GLIMLET_HOST_SUFFIX", ".Glim.Host.Test");
    EXPECT_EQ(ServiceEndpoints::glimletHostSuffixFromEnvironment(), QStringLiteral(".glim.host.test"));
    // The environment belongs to the whole process, so a value left here would reach later calls
    // that read the suffix from it.
    qunsetenv("OSTREL_GLIMLET_HOST_SUFFIX");
}

}  // namespace
}  // namespace ostrel
