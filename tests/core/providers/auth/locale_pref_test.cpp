// How device locales map to the supported languages, and how the account's language is
// reconciled after a sign-in.
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/locale_pref.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/temp_roots.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

QString tag(const QLocale& locale) { return languageTagOf(locale); }

TEST(LocalePref, keys_read_back_and_unknown_ones_mean_system) {
    for (LocalePref pref : {LocalePref::system, LocalePref::zh, LocalePref::zhHant, LocalePref::en, LocalePref::ja,
                            LocalePref::es, LocalePref::ko})
        EXPECT_EQ(localePrefFromKey(localePrefKey(pref)), pref);
    EXPECT_EQ(localePrefFromKey(QStringLiteral("zh_Hant")), LocalePref::zhHant);
    EXPECT_EQ(localePrefFromKey(QStringLiteral("fr")), LocalePref::system);
    EXPECT_EQ(localePrefFromKey(std::nullopt), LocalePref::system);
}

TEST(LocalePref, device_locales_resolve_to_supported_languages) {
    const QLocale hongKong(QLocale::Chinese, QLocale::AnyScript, QLocale::HongKong);
    const QLocale simplifiedHongKong(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::HongKong);
    const QLocale traditionalChina(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::China);
    EXPECT_EQ(tag(resolveAppLocale(hongKong)), "zh-Hant");
    EXPECT_EQ(tag(resolveAppLocale(simplifiedHongKong)), "zh");
    EXPECT_EQ(tag(resolveAppLocale(traditionalChina)), "zh-Hant");
    EXPECT_EQ(tag(resolveAppLocale(QLocale("pt_BR"))), "en");
    EXPECT_EQ(tag(resolveAppLocale(std::nullopt)), "en");
    EXPECT_EQ(intlLocaleFor(resolveAppLocale(hongKong)), "zh_TW");
    EXPECT_EQ(intlLocaleFor(QLocale(QLocale::Korean)), "ko");

    EXPECT_EQ(tag(resolveFromDeviceLocales(QList<QLocale>{QLocale("pt_PT"), QLocale("ko_KR"), QLocale("ja_JP")})), "ko");
    EXPECT_EQ(tag(resolveFromDeviceLocales(QList<QLocale>{QLocale("en_GB"), QLocale("ja_JP")})), "en")
        << "English anywhere first wins at once";
    EXPECT_EQ(tag(resolveFromDeviceLocales(std::nullopt)), "en");
    EXPECT_EQ(effectiveLanguageFor(LocalePref::system, {QLocale("es_MX")}), "es");
    EXPECT_EQ(effectiveLanguageFor(LocalePref::zhHant, {QLocale("es_MX")}), "zh-Hant");
}

TEST(LocalePref, the_account_language_is_kept_applied_or_pushed) {
    using A = LocaleSyncDecision::Action;
    struct Case {
        QString local;
        std::optional<QString> server;
        LocaleSyncDecision decision;
    };
    const Case cases[] = {
        {"zh-Hant", "zh_TW", {A::keepLocal, {}}},
        {"en", "fr", {A::keepLocal, {}}},
        {"en", std::nullopt, {A::pushLocal, {}}},
        {"en", "", {A::pushLocal, {}}},
        {"en", "JA-jp", {A::applyRemote, "ja"}},
        {"zh", "zh-Hant-HK", {A::applyRemote, "zh-hant"}},
        {"zh-Hant", "zh_CN", {A::applyRemote, "zh"}},
        {"en", "__", {A::keepLocal, {}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decideLocaleSync(c.local, c.server), c.decision) << c.server.value_or("(none)").toStdString();
    EXPECT_EQ(localePrefForNormalizedTag("zh-hant"), LocalePref::zhHant);
    EXPECT_EQ(localePrefForNormalizedTag("es"), LocalePref::es);
}

TEST(LocaleNotifier, a_chosen_language_is_stored_and_becomes_active) {
    test::TempRoots roots;
    FakeScheduler scheduler;
    auto preferences = std::make_shared<Preferences>(roots.path() + "/preferences.json", scheduler);
    preferences->setString(LocaleNotifier::prefsKey, "ko");
    const LocalePref initial = LocaleNotifier::readInitial(*preferences);
    EXPECT_EQ(initial, LocalePref::ko);

    {
        LocaleNotifier notifier({}, preferences, initial, {QLocale("es_ES")});
        EXPECT_EQ(activeLocale().language(), QLocale::Korean);
        notifier.setLocale(LocalePref::system);
        EXPECT_EQ(preferences->getString(LocaleNotifier::prefsKey), "system");
        EXPECT_EQ(activeLocale().language(), QLocale::Spanish);
        notifier.setLocale(LocalePref::zhHant);
        EXPECT_EQ(activeLocale().script(), QLocale::TraditionalHanScript);
    }
    setActiveLocale(QLocale(QLocale::English));
}

}  // namespace
}  // namespace ostrel
