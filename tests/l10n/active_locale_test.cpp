/*
 * Changes the process-wide locale and checks that activeLocale() and activeAppLocalizations()
 * follow it together, or both stay put when a locale is refused.
 */
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The active locale is process-wide; every test leaves it as it found it.
class ActiveLocale : public ::testing::Test {
protected:
    // Saved before each test and restored in TearDown(), which runs even after a failed assertion.
    void SetUp() override { m_saved = activeLocale(); }
    void TearDown() override { setActiveLocale(m_saved); }

private:
    QLocale m_saved;
};

// Checks the process's initial value, so it depends on earlier tests having restored the locale.
TEST_F(ActiveLocale, StartsInEnglish) {
    EXPECT_EQ(activeLocale().language(), QLocale::English);
    EXPECT_EQ(activeAppLocalizations().localeName(), u"en");
}

TEST_F(ActiveLocale, FollowsTheLocaleSet) {
    setActiveLocale(QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::AnyTerritory));
    EXPECT_EQ(activeAppLocalizations().localeName(), u"zh_Hant");
    EXPECT_EQ(activeAppLocalizations().decryptSyncPending(), QStringLiteral("⏳ 同步中，稍後即可檢視加密訊息"));

    setActiveLocale(QLocale(QLocale::Korean));
    EXPECT_EQ(activeAppLocalizations().localeName(), u"ko");
    EXPECT_EQ(activeLocale().language(), QLocale::Korean);
}

TEST_F(ActiveLocale, UnsupportedLocaleIsRefusedAndTheOldOneStays) {
    setActiveLocale(QLocale(QLocale::Japanese));
    // The exception must come before any state changes: Japanese, set just above, is still active
    // afterwards.
    EXPECT_THROW(setActiveLocale(QLocale(QLocale::French, QLocale::France)), UnsupportedLocaleException);
    EXPECT_EQ(activeLocale().language(), QLocale::Japanese);
    EXPECT_EQ(activeAppLocalizations().localeName(), u"ja");
}

}  // namespace
}  // namespace ostrel
