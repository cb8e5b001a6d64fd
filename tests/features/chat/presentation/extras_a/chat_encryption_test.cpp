// The encryption indicator and panel against a fake status and a fake turn-on: the status table,
// when the indicator shows, the placeholder, the turn-on outcomes, the lock glyphs against golden
// images, and screenshots of the panel for each status. OSTREL_WRITE_GOLDEN=1 rewrites the goldens.
#include "app/core/crypto/e2ee_policy.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/widgets/app_button.h"
#include "app/features/chat/presentation/encryption/chat_encryption_icon.h"
#include "app/features/chat/presentation/encryption/chat_encryption_panel.h"
#include "app/features/chat/presentation/encryption/chat_encryption_visuals.h"
#include "app/features/chat/presentation/encryption/encryption_glyph.h"
#include "app/framework/async/run_task.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/chat/presentation/extras_a/extras_a_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QTest>
#include <QVariantAnimation>
#include <stdexcept>

namespace ostrel::test {
namespace {

/// The user's own switch: on, off, or not read yet (isEnabledSync throws).
class FakeEncryptionPolicy final : public E2EEPolicy {
public:
    // Empty means the switch has not been read yet. The two readers treat that differently:
    // `isEnabled` answers false, whereas `isEnabledSync` throws.
    std::optional<bool> enabled;
    QCoro::Task<void> reconcileFromServer() override { co_return; }
    QCoro::Task<void> prewarm() override { co_return; }
    QCoro::Task<bool> isEnabled() override { co_return enabled.value_or(false); }
    bool isEnabledSync() const override {
        if (!enabled) throw E2EEPolicyCacheEmpty(QStringLiteral("not read yet"));
        return *enabled;
    }
};

/// What the fake status provider answers, one second of fake time after it is asked.
struct FakeEncryptionState {
    // The same scheduler as the fixture's, so advancing the fixture's clock is what completes the
    // waiting coroutines below.
    std::shared_ptr<FakeScheduler> scheduler;
    ChatEncryptionStatus status = ChatEncryptionStatus::encrypted;
    bool fails = false;
    // Counts how often turning on was started, whether or not it has finished.
    int enables = 0;
    E2eeToggleStatus outcome = E2eeToggleStatus::enabled;
};

QCoro::Task<ChatEncryptionStatus> fakeEncryptionStatus(FakeEncryptionState* state) {
    // Status and failure flag are read after this wait, so a change made during the second still
    // decides the answer. The coroutine keeps a bare pointer, so `state` has to outlive it.
    co_await state->scheduler->sleep(std::chrono::seconds(1));
    if (state->fails) throw std::runtime_error("status failed");
    co_return state->status;
}

/// Turning on takes a second; success makes the status `encrypted`.
QCoro::Task<E2eeToggleResult> fakeEncryptionEnable(FakeEncryptionState* state) {
    // Raised before the wait, so a second start would be seen at once, while the first is still
    // running.
    ++state->enables;
    co_await state->scheduler->sleep(std::chrono::seconds(1));
    E2eeToggleResult result;
    result.status = state->outcome;
    // Changes only what the next status request will answer. An indicator shows the new status
    // after asking again, which takes another second of fake time.
    if (state->outcome == E2eeToggleStatus::enabled) state->status = ChatEncryptionStatus::encrypted;
    // The exception comes with this outcome alone; a time-out is reported by its status without an
    // error.
    if (state->outcome == E2eeToggleStatus::enableFailed)
        result.error = std::make_exception_ptr(AppException(QStringLiteral("keys refused")));
    co_return result;
}

class ChatEncryptionTest : public ExtrasFixture {
protected:
    std::vector<Override> extraOverrides() override {
        // The overrides capture the address of the fixture's member, so a test can change `state`
        // later and the providers answer accordingly.
        FakeEncryptionState* fake = &state;
        std::vector<Override> overrides;
        overrides.push_back(e2eePolicyProvider.overrideWithValue(std::shared_ptr<E2EEPolicy>(policy)));
        overrides.push_back(chatEncryptionStatusProvider.overrideWith(
            [fake](Ref, ChatEncryptionKey) { return fakeEncryptionStatus(fake); }));
        overrides.push_back(chatEncryptionEnablerProvider.overrideWithValue(
            [fake](ProviderContainer&) { return fakeEncryptionEnable(fake); }));
        return overrides;
    }

    /// An indicator in the window, as the header holds it.
    ChatEncryptionIcon* placeIcon(std::optional<QString> peer, bool isGroup = false, bool isAgent = false) {
        // The window is created by the first call and shared by later ones. Tests that place
        // several indicators therefore delete each one when they are done with it.
        if (!window) showWindow();
        auto* icon = new ChatEncryptionIcon(*container, QStringLiteral("cnv_dm"), std::move(peer), isGroup, isAgent,
                                            window.get());
        icon->move(8, 8);
        // Needed because the window is already visible: Qt does not show a child that is added to
        // a visible parent by itself.
        icon->show();
        // One frame without any fake time, so the indicator comes back in its loading state,
        // before the status has been answered.
        frames(1);
        return icon;
    }
    void passSecond() {
        // Exactly the delay of the fake status and of the fake turn-on, so one call completes one
        // of them. Two that follow each other need two calls.
        scheduler->advance(std::chrono::seconds(1));
        frames(2);
    }

    // Fills only the scheduler; the other fields keep their defaults: encrypted, not failing, no
    // starts, and a turn-on that succeeds.
    FakeEncryptionState state{scheduler};
    std::shared_ptr<FakeEncryptionPolicy> policy = std::make_shared<FakeEncryptionPolicy>();
    // Uses the chat and peer ids that `placeIcon` is given for Bob, so that invalidating the
    // provider under this key reaches the status his indicator asked for.
    const ChatEncryptionKey key{QStringLiteral("cnv_dm"), QStringLiteral("direct"), QStringLiteral("usr_bob"), false};
};

TEST(ChatEncryptionVisualsTest, each_status_has_its_glyph_colour_and_texts) {
    const AppLocalizations& en = lookupAppLocalizations(u"en");
    struct Case {
        ChatEncryptionStatus status;
        EncryptionGlyphVariant variant;
        QRgb light;
        QRgb dark;
        QString tooltip;
        QString headline;
        QString body;
        QString agentBody;
    };
    // Two rows break the pattern: `peerOnSelfOff` has a headline different from its tooltip, and
    // `unavailable` has its own body for an agent. `hidden` has no texts and takes the colours of
    // `unavailable`.
    const Case cases[] = {
        {ChatEncryptionStatus::encrypted, EncryptionGlyphVariant::locked, 0xFF6A4DBA, 0xFFC9B4F4, en.chatEncEncrypted(),
         en.chatEncEncrypted(), en.chatEncBodyEncrypted(), en.chatEncBodyEncrypted()},
        {ChatEncryptionStatus::selfOnPeerOff, EncryptionGlyphVariant::open, 0xFFC9963B, 0xFFD4A852,
         en.chatEncSelfOnPeerOff(), en.chatEncSelfOnPeerOff(), en.chatEncBodySelfOnPeerOff(), en.chatEncBodySelfOnPeerOff()},
        {ChatEncryptionStatus::peerOnSelfOff, EncryptionGlyphVariant::addable, 0xFF6B7B8E, 0xFF8B9CAE,
         en.chatEncPeerOnSelfOffTooltip(), en.chatEncPeerOnSelfOffHeadline(), en.chatEncBodyPeerOnSelfOff(),
         en.chatEncBodyPeerOnSelfOff()},
        {ChatEncryptionStatus::unavailable, EncryptionGlyphVariant::slashed, 0xFF7A7770, 0xFF94908A,
         en.chatEncUnavailable(), en.chatEncUnavailable(), en.chatEncBodyUnavailable(), en.chatEncBodyUnavailableAgent()},
        {ChatEncryptionStatus::hidden, EncryptionGlyphVariant::locked, 0xFF7A7770, 0xFF94908A, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const ChatEncryptionVisual visual = chatEncryptionVisual(c.status);
        // The number of the status, printed on failure to tell which row of the table was wrong.
        const int row = int(c.status);
        EXPECT_EQ(visual.variant, c.variant) << row;
        EXPECT_EQ(visual.tooltip, c.tooltip) << row;
        EXPECT_EQ(visual.headline, c.headline) << row;
        EXPECT_EQ(chatEncryptionBody(c.status, false), c.body) << row;
        EXPECT_EQ(chatEncryptionBody(c.status, true), c.agentBody) << row;
        // The colours are written as alpha, red, green, blue, so the leading FF also checks that
        // they are opaque.
        EXPECT_EQ(chatEncryptionColor(AppPalette::light(), c.status).rgba(), c.light) << row;
        EXPECT_EQ(chatEncryptionColor(AppPalette::dark(), c.status).rgba(), c.dark) << row;
    }
    // The texts follow the active locale.
    setActiveLocale(QLocale(QLocale::Chinese));
    EXPECT_EQ(chatEncryptionVisual(ChatEncryptionStatus::encrypted).tooltip,
              lookupAppLocalizations(u"zh").chatEncEncrypted());
    // The active locale is shared by the whole process, so it is put back for the tests that
    // follow.
    setActiveLocale(QLocale(QLocale::English));
}

QString encryptionGoldenPath(const QString& name) {
    // The directory macro has to expand to a string literal, because it is joined to the rest of
    // the path at compile time.
    return QStringLiteral(OSTREL_TESTS_DIR "/features/chat/presentation/extras_a/golden/") + name;
}

TEST(EncryptionGlyphTest, the_four_glyphs_match_their_goldens_and_paint_again_only_on_a_new_look) {
    const QColor ink(0x6A, 0x4D, 0xBA);
    const EncryptionGlyphVariant variants[] = {EncryptionGlyphVariant::locked, EncryptionGlyphVariant::open,
                                               EncryptionGlyphVariant::addable, EncryptionGlyphVariant::slashed};
    for (EncryptionGlyphVariant variant : variants) {
        EncryptionGlyph glyph(variant, 48, ink);
        QImage actual(48, 48, QImage::Format_ARGB32_Premultiplied);
        // A new `QImage` has undefined pixels, and the render below does not paint a widget
        // background, so the white comes from here.
        actual.fill(Qt::white);
        glyph.render(&actual, QPoint(), QRegion(), QWidget::DrawChildren);
        const QString path = encryptionGoldenPath(QStringLiteral("encryption_glyph_%1.png").arg(int(variant)));
        // With the variable set, the image is saved first and then read back as the expected one,
        // so such a run compares the glyph with itself.
        if (qEnvironmentVariableIsSet("OSTREL_WRITE_GOLDEN")) ASSERT_TRUE(actual.save(path));
        const QImage expected(path);
        ASSERT_FALSE(expected.isNull()) << "missing golden " << path.toStdString();
        const int differing = differingPixels(actual, expected.convertToFormat(actual.format()));
        // Rules out a negative count, which would otherwise pass the upper limit below.
        ASSERT_GE(differing, 0) << int(variant);
        // Tolerates 2 differing pixels out of 48 x 48 = 2304.
        EXPECT_LE(differing, 2) << int(variant);

        EXPECT_EQ(glyph.paintCount(), 1);
        // Setting the look it already has must not discard the finished drawing, so the second
        // render leaves the count at 1. The change to black further down has to raise it to 2.
        glyph.setLook(variant, ink);
        glyph.render(&actual, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(glyph.paintCount(), 1) << "same look, painted again";
        glyph.setLook(variant, Qt::black);
        glyph.render(&actual, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(glyph.paintCount(), 2);
    }
    // The slash's gap is cleared, not painted over: what lies under the glyph shows through it.
    QImage under(48, 48, QImage::Format_ARGB32_Premultiplied);
    // Transparent, unlike the white used for the goldens: a gap filled with white would match a
    // golden but would leave opaque pixels here.
    under.fill(Qt::transparent);
    QPainter painter(&under);
    paintEncryptionGlyph(painter, 48, EncryptionGlyphVariant::slashed, ink);
    // Ends painting before the pixels are read back from the image.
    painter.end();
    // Where the body's top edge crosses just beside the slash.
    EXPECT_EQ(qAlpha(under.pixel(25, 21)), 0);
    // The same pixel row, 7 pixels further right, where the edge is intact. It shows that the
    // clear pixel above belongs to the gap and not to an edge that was never drawn.
    EXPECT_GT(qAlpha(under.pixel(32, 21)), 200);
}

TEST_F(ChatEncryptionTest, the_indicator_shows_only_for_a_direct_chat_with_a_peer_and_a_shown_status) {
    // With the own switch on, the placeholder may show during loading, so the cases below also
    // prove that it goes away once the answer is hidden or a failure.
    policy->enabled = true;
    struct Case {
        const char* name;
        std::optional<QString> peer;
        bool isGroup;
        ChatEncryptionStatus status;
        bool fails;
        QString shown;
    };
    // The group, the missing peers and the failure all come with the status `encrypted`, which
    // would show a lock by itself. What hides the indicator is therefore the one thing that
    // differs in each case.
    const Case cases[] = {
        {"group", QStringLiteral("usr_bob"), true, ChatEncryptionStatus::encrypted, false, QString()},
        {"no peer", std::nullopt, false, ChatEncryptionStatus::encrypted, false, QString()},
        {"empty peer", QString(), false, ChatEncryptionStatus::encrypted, false, QString()},
        {"hidden", QStringLiteral("usr_bob"), false, ChatEncryptionStatus::hidden, false, QString()},
        {"failed status", QStringLiteral("usr_bob"), false, ChatEncryptionStatus::encrypted, true, QString()},
        {"unavailable", QStringLiteral("usr_bob"), false, ChatEncryptionStatus::unavailable, false, "e2ee-unavailable"},
    };
    for (const Case& c : cases) {
        state.status = c.status;
        state.fails = c.fails;
        ChatEncryptionIcon* icon = placeIcon(c.peer, c.isGroup);
        passSecond();
        EXPECT_EQ(icon->shownKey(), c.shown) << c.name;
        // A hidden indicator must also have an empty size, so that it takes no room in the header.
        EXPECT_EQ(icon->size().isEmpty(), c.shown.isEmpty()) << c.name;
        // Deleted before the status is invalidated, so that no indicator from this case is left to
        // ask again. The next case then gets a new answer under the same key instead of the kept
        // one.
        delete icon;
        container->invalidate(chatEncryptionStatusProvider(key));
    }
}

TEST_F(ChatEncryptionTest, the_placeholder_shows_while_loading_only_when_own_encryption_is_on) {
    struct Case {
        const char* name;
        std::optional<bool> own;
        QString whileLoading;
    };
    const Case cases[] = {
        {"on", true, "e2ee-loading"},
        {"off", false, QString()},
        {"not read yet", std::nullopt, QString()},
    };
    // The same status for every case, so the difference while loading can come only from the
    // user's own switch.
    state.status = ChatEncryptionStatus::selfOnPeerOff;
    for (const Case& c : cases) {
        // Set before the indicator is placed, since the frame in `placeIcon` already decides about
        // the placeholder. For the empty value the policy throws, and the indicator must take that
        // as no placeholder.
        policy->enabled = c.own;
        // A peer of its own per case, so no status is kept from the case before.
        ChatEncryptionIcon* icon = placeIcon(QStringLiteral("usr_%1").arg(QString::fromUtf8(c.name)));
        EXPECT_EQ(icon->shownKey(), c.whileLoading) << c.name;
        // The placeholder is not a button: until the status is known there is nothing to press.
        EXPECT_EQ(icon->stateButton(), nullptr) << c.name;
        passSecond();
        ASSERT_EQ(icon->shownKey(), "e2ee-selfOnPeerOff") << c.name;
        auto* button = qobject_cast<QAbstractButton*>(icon->stateButton());
        ASSERT_NE(button, nullptr) << c.name;
        EXPECT_EQ(button->toolTip(), texts.chatEncSelfOnPeerOff()) << c.name;
        // The state button fades in over 150 ms.
        ASSERT_NE(icon->fade(), nullptr);
        EXPECT_EQ(icon->fade()->duration(), 150);
        delete icon;
    }
}

TEST_F(ChatEncryptionTest, the_lock_tooltip_takes_a_new_language_at_once) {
    policy->enabled = true;
    state.status = ChatEncryptionStatus::encrypted;
    ChatEncryptionIcon* icon = placeIcon(QStringLiteral("usr_bob"));
    passSecond();
    auto* button = qobject_cast<QAbstractButton*>(icon->stateButton());
    ASSERT_NE(button, nullptr);
    // Confirms the English tooltip first, as otherwise the comparison after the switch would prove
    // little.
    ASSERT_EQ(button->toolTip(), texts.chatEncEncrypted());
    setActiveLocale(QLocale(QStringLiteral("ja")));
    QEvent change(QEvent::LanguageChange);
    // `sendEvent` delivers the event before it returns, so the tooltip is checked without running
    // a frame, and the event may live on the stack.
    QApplication::sendEvent(button, &change);
    EXPECT_EQ(button->toolTip(), activeAppLocalizations().chatEncEncrypted());
    EXPECT_NE(button->toolTip(), texts.chatEncEncrypted()) << "Japanese differs from English here";
    // Back to English, because the locale outlives this test.
    setActiveLocale(QLocale(QStringLiteral("en")));
    delete icon;
}

TEST_F(ChatEncryptionTest, the_button_to_turn_on_is_offered_only_when_the_peer_alone_has_encryption) {
    // `hidden` is left out, as the indicator shows nothing to open a panel from in that state.
    for (ChatEncryptionStatus status : {ChatEncryptionStatus::encrypted, ChatEncryptionStatus::selfOnPeerOff,
                                        ChatEncryptionStatus::peerOnSelfOff, ChatEncryptionStatus::unavailable}) {
        ChatEncryptionPanel panel(*container, status, key, true);
        EXPECT_EQ(panel.enableButton() != nullptr, status == ChatEncryptionStatus::peerOnSelfOff) << int(status);
        auto* body = panel.findChild<QLabel*>(QStringLiteral("chatEncryptionBody"));
        ASSERT_NE(body, nullptr);
        // The label holds the text as markup, so the expected text is escaped the same way. It is
        // the agent's version, matching the `true` given to the panel above.
        EXPECT_TRUE(body->text().contains(chatEncryptionBody(status, true).toHtmlEscaped())) << int(status);
    }
}

TEST_F(ChatEncryptionTest, turning_on_closes_the_sheet_and_the_header_glyph_follows) {
    // The own switch is off and the peer's is on, the one combination in which the panel offers
    // its button.
    policy->enabled = false;
    state.status = ChatEncryptionStatus::peerOnSelfOff;
    ChatEncryptionIcon* icon = placeIcon(QStringLiteral("usr_bob"));
    passSecond();
    ASSERT_EQ(icon->shownKey(), "e2ee-peerOnSelfOff");
    // Opens the panel from the indicator itself, so the test covers the whole way from the header
    // to the sheet and back.
    QTest::mouseClick(qobject_cast<QAbstractButton*>(icon->stateButton()), Qt::LeftButton);
    settle();
    auto* panel = window->findChild<ChatEncryptionPanel*>();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->enableButton(), nullptr);

    QTest::mouseClick(panel->enableButton(), Qt::LeftButton);
    // A frame but no fake time: the turn-on has started and is still waiting, which is the state
    // the next checks need.
    frames(1);
    EXPECT_TRUE(panel->enabling());
    EXPECT_TRUE(panel->enableButton()->isLoading());
    // A second press while it loads starts nothing.
    runTask(panel->enable());
    // The counter is raised as soon as a turn-on starts, so a second one would already read 2
    // here.
    EXPECT_EQ(state.enables, 1);

    // Completes the turn-on, after which the panel announces it and closes its sheet.
    passSecond();
    settle();
    EXPECT_EQ(snackTexts(), QStringList{texts.chatEncryptionEnabledToast()});
    EXPECT_EQ(window->findChild<ChatEncryptionPanel*>(), nullptr);
    // The indicator has to ask for the status again after the change, and that answer takes a
    // second of its own.
    passSecond();
    EXPECT_EQ(icon->shownKey(), "e2ee-encrypted");
}

TEST_F(ChatEncryptionTest, a_time_out_or_a_failure_keeps_the_panel_open_with_its_snack) {
    struct Case {
        E2eeToggleStatus outcome;
        QString snack;
        AppSnackType type;
    };
    // The failure text is built from the generic error text, so the message of the underlying
    // exception, "keys refused", must not reach the user.
    const Case cases[] = {
        {E2eeToggleStatus::enableTimeout, texts.chatEncryptionEnableTimeout(), AppSnackType::info},
        {E2eeToggleStatus::enableFailed, texts.chatEncryptionEnableFailed(texts.errorGeneric()), AppSnackType::error},
    };
    for (const Case& c : cases) {
        state.outcome = c.outcome;
        // Cleared for each case, so the single snack expected below belongs to this outcome.
        snacks->snacks.clear();
        auto* panel = openInSheet(new ChatEncryptionPanel(*container, ChatEncryptionStatus::peerOnSelfOff, key, false),
                                  texts.chatEncryptionStatusTitle());
        QTest::mouseClick(panel->enableButton(), Qt::LeftButton);
        passSecond();
        settle();
        ASSERT_EQ(snacks->snacks.size(), 1);
        EXPECT_EQ(snacks->snacks[0].message, c.snack);
        EXPECT_EQ(snacks->snacks[0].type, c.type);
        // The same object as before, so the panel has stayed open and was not closed and opened
        // again.
        ASSERT_EQ(window->findChild<ChatEncryptionPanel*>(), panel);
        EXPECT_FALSE(panel->enabling());
        // The button must be usable again, so that the user can retry from the open panel.
        EXPECT_FALSE(panel->enableButton()->isInactive());
        // Closes the sheet by hand, since neither outcome does, so that the next case finds no
        // other panel in the window.
        popModalResult(*container, panel, QVariant());
        settle();
    }
}

TEST_F(ChatEncryptionTest, gallery_of_the_panel_for_each_status_and_of_the_indicators) {
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        for (ChatEncryptionStatus status : {ChatEncryptionStatus::encrypted, ChatEncryptionStatus::selfOnPeerOff,
                                            ChatEncryptionStatus::peerOnSelfOff, ChatEncryptionStatus::unavailable}) {
            auto* panel = openInSheet(new ChatEncryptionPanel(*container, status, key, true),
                                      activeAppLocalizations().chatEncryptionStatusTitle());
            // The file name combines the number of the status with the look, so no picture
            // overwrites another. An empty return value would mean that nothing was saved.
            EXPECT_FALSE(saveSnapshot(*window, QStringLiteral("chat_encryption_panel_%1_%2").arg(int(status)).arg(look.suffix))
                             .isEmpty());
            popModalResult(*container, panel, QVariant());
            // Lets the sheet go away completely before the next one is opened and photographed.
            settle();
        }
        auto strip = makeKitCanvas();
        auto* row = new QHBoxLayout(strip.get());
        for (EncryptionGlyphVariant variant : {EncryptionGlyphVariant::locked, EncryptionGlyphVariant::open,
                                               EncryptionGlyphVariant::addable, EncryptionGlyphVariant::slashed}) {
            // Picks for each glyph the status that uses it, so that it is drawn in the colour it
            // has in the header. `locked` maps to `encrypted`, although `hidden` shares that
            // glyph.
            const ChatEncryptionStatus status = variant == EncryptionGlyphVariant::locked ? ChatEncryptionStatus::encrypted
                                                : variant == EncryptionGlyphVariant::open ? ChatEncryptionStatus::selfOnPeerOff
                                                : variant == EncryptionGlyphVariant::addable ? ChatEncryptionStatus::peerOnSelfOff
                                                                                              : ChatEncryptionStatus::unavailable;
            // Two sizes of four glyphs make a strip of eight pictures.
            for (int size : {20, 48})
                row->addWidget(new EncryptionGlyph(variant, size, chatEncryptionColor(ThemeContext::instance().palette(), status)));
        }
        // The strip is never shown, so it is given the size its layout asks for before the
        // snapshot.
        strip->resize(strip->sizeHint());
        EXPECT_FALSE(saveSnapshot(*strip, QStringLiteral("encryption_glyphs_%1").arg(look.suffix)).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel::test
