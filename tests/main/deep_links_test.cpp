/*
 * Runs literal addresses through the deep-link parsers, row by row, and compares each answer with
 * the table. It also builds share links and feeds the user's links back into the matching parsers,
 * so building and reading must agree. Android intent addresses are tested twice over: once for the
 * rewritten text, once for whether the untouched address can be navigated to.
 */
#include "app/core/shell/deep_links.h"
#include "app/features/chat/logic/account_link.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(DeepLinks, only_well_formed_user_and_shared_agent_links_are_routable) {
    struct Case {
        const char* uri;
        std::optional<QString> userId;
        bool chat;
        std::optional<QString> code;
    };
    const Case cases[] = {
        {"ostrel://u/usr_01HZX3K4M5N6P7Q8R9S0T1V2W3", "usr_01HZX3K4M5N6P7Q8R9S0T1V2W3", false, std::nullopt},
        {"ostrel://u/usr_b?chat=1&draft=hi", "usr_b", true, std::nullopt},
        {"ostrel://u/usr_b?chat=true", "usr_b", false, std::nullopt},
        {"ostrel://u/usr_b/", "usr_b", false, std::nullopt},
        {"ostrel://shared-agent?code=Ab3_x-9", std::nullopt, false, "Ab3_x-9"},
        // Ids that could leave their path segment or query value, or have no id form at all.
        {"ostrel://u/usr_b/extra", std::nullopt, false, std::nullopt},
        {"ostrel://u/usr_b%2F..%2Fadmin", std::nullopt, false, std::nullopt},
        {"ostrel://u/..", std::nullopt, false, std::nullopt},
        {"ostrel://u/bob", std::nullopt, false, std::nullopt},
        {"ostrel://u/usr_", std::nullopt, false, std::nullopt},
        {"ostrel://u/usr_b%20x", std::nullopt, false, std::nullopt},
        {"ostrel://u/", std::nullopt, false, std::nullopt},
        {"ostrel://x/usr_b", std::nullopt, false, std::nullopt},
        {"https://u/usr_b", std::nullopt, false, std::nullopt},
        {"ostrel://shared-agent?code=", std::nullopt, false, std::nullopt},
        {"ostrel://shared-agent?code=a%2F..%2Fb", std::nullopt, false, std::nullopt},
        {"ostrel://shared-agent?code=a%26b%3Dc", std::nullopt, false, std::nullopt},
        {"ostrel://shared-agent", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const QUrl uri(QString::fromLatin1(c.uri));
        EXPECT_EQ(userIdForDeepLink(uri), c.userId);
        EXPECT_EQ(chatRequestedForDeepLink(uri), c.chat);
        EXPECT_EQ(agentImageCodeForDeepLink(uri), c.code);
        EXPECT_EQ(isRoutableDeepLink(uri), c.userId.has_value() || c.code.has_value());
    }
}

TEST(DeepLinks, a_user_is_shared_as_an_app_link_in_codes_and_a_web_address_in_text) {
    const QString id = QStringLiteral("usr_01HZX3K4M5N6P7Q8R9S0T1V2W3");
    const QString userLink = DeepLink::buildUserLink(id);
    EXPECT_EQ(userLink, "ostrel://u/" + id);
    EXPECT_EQ(userIdForDeepLink(QUrl(userLink)), id);

    const QString shareUrl = DeepLink::buildShareUrl(id);
    EXPECT_EQ(shareUrl, "https://" + accountLinkWebHost() + "/u/" + id);
    // The address is looked up inside surrounding text, so a change to the built host or path must
    // be matched by the finder.
    EXPECT_EQ(firstAccountLinkUserId("see " + shareUrl), id) << "messages recognise the shared address";
}

TEST(DeepLinks, an_agent_image_is_shared_as_a_web_address_holding_its_code) {
    EXPECT_EQ(DeepLink::buildAgentImageShareUrl(QStringLiteral("Ab3_x-9")),
              "https://" + accountLinkWebHost() + "/ostrel/share?code=Ab3_x-9");
}

TEST(DeepLinks, intent_addresses_are_rewritten_to_the_scheme_they_name) {
    struct Case {
        const char* uri;
        std::optional<QString> rewritten;
        bool routable;
    };
    const Case cases[] = {
        {"intent://u/usr_b?chat=1#Intent;scheme=ostrel;package=app.example;end", "ostrel://u/usr_b?chat=1", true},
        {"intent://shared-agent?code=Ab3#Intent;package=x;scheme=ostrel;end", "ostrel://shared-agent?code=Ab3", true},
        {"intent://u/usr_b#Intent;scheme=https;end", "https://u/usr_b", false},
        // No usable "scheme=" part: the address is tested as it came, which is no deep link.
        {"intent://u/usr_b#Intent;package=x;end", std::nullopt, false},
        {"intent://u/usr_b#Intent;scheme=;end", std::nullopt, false},
        {"intent://u/usr_b", std::nullopt, false},
        // Not an intent address: left alone, and routable on its own.
        {"ostrel://u/usr_b#Intent;scheme=https;end", std::nullopt, true},
        {"https://example.test/#Intent;scheme=ostrel;end", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const QUrl uri(QString::fromLatin1(c.uri));
        const std::optional<QUrl> rewritten = uriFromAndroidIntent(uri);
        // Compared as text, with nullopt kept apart so that "not rewritten" cannot pass for an
        // empty address.
        EXPECT_EQ(rewritten ? std::optional<QString>(rewritten->toString()) : std::nullopt, c.rewritten);
        // Takes the original address, not the rewritten one, so the function under test has to do
        // the rewriting itself.
        EXPECT_EQ(isRoutableDeepLinkNavigation(uri), c.routable);
    }
}

}  // namespace
}  // namespace ostrel
