// The agent's bio and guidelines editors over a scripted agent client (what each sends, the
// success path, a failed save keeping the editor open), the QR card without a bio, and the
// option card.
#include "app/core/widgets/markdown/markdown_text_sheet.h"
#include "app/core/widgets/qr_card.h"
#include "app/features/agent/presentation/agent_cards.h"
#include "app/features/agent/presentation/agent_text_editors.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/agent/presentation/agent_page_harness.h"

#include <QTextEdit>

namespace ostrel::test {
namespace {

// Each test puts an editor page into a sheet, and `saveIn` fills and saves it. The outcome is then
// read from four places: the edits recorded by the scripted client, `sheetOutcome` for the
// closing, the snack messages, and `savedTexts` for what the page reported back.
class AgentEditorsTest : public AgentPageHarness {
protected:
    /// Puts `text` in the editor and saves; the result the sheet closed with, if it did.
    template <typename Editor>
    void saveIn(Editor* editor, const QString& text) {
        editor->sheet()->editor()->setPlainText(text);
        editor->sheet()->save();
        lapse(0);
    }
    QStringList savedTexts;
    // Handed to the pages as their saved callback. It captures the fixture, and an empty
    // `savedTexts` proves that no success was reported.
    AgentTextSaved recordSaved = [this](const QString& text) { savedTexts.append(text); };
};

TEST_F(AgentEditorsTest, the_bio_goes_trimmed_and_the_guidelines_as_written) {
    const AppLocalizations& texts = activeAppLocalizations();
    auto* bio = new AgentBioEditorPage(container, QStringLiteral("agt_1"), QStringLiteral("Old bio"), recordSaved);
    showInSheet(bio, texts.agentBioLabel());
    // Only blanks and a line break, so trimming leaves an empty text. It is still sent, because
    // that is how a bio is removed.
    saveIn(bio, QStringLiteral("   \n  "));
    ASSERT_EQ(agents->edits.size(), 1);
    EXPECT_EQ(agents->edits[0].bio, QString()) << "blanks clear the bio";
    // A field left unset is not part of the edit, so saving the bio does not touch the name.
    EXPECT_FALSE(agents->edits[0].name.has_value());
    EXPECT_TRUE(sheetOutcome->done) << "the editor closes after saving";
    // The callback receives the trimmed text that was sent, not what stood in the editor.
    EXPECT_EQ(savedTexts, QStringList{QString()});
    EXPECT_EQ(snackTexts(), QStringList{texts.agentBioUpdated()});

    // The bio's outcome is already done. Without a new one, the check after the guidelines are
    // saved would pass even if their sheet stayed open.
    sheetOutcome = std::make_shared<detail::TaskOutcome<QVariant>>();
    auto* rules = new AgentBehaviorEditorPage(container, QStringLiteral("agt_1"), QString(), recordSaved);
    showInSheet(rules, texts.agentBehaviorTitle());
    // Blank lines at both ends, which trimming would remove. The guidelines must reach the client
    // with them.
    const QString written = QStringLiteral("\n\n- Be brief.\n- Never post at night.\n\n");
    saveIn(rules, written);
    EXPECT_EQ(agents->behaviors, QStringList{written});
    EXPECT_TRUE(sheetOutcome->done);
    // Takes the last message because the one for the bio is still in the list.
    EXPECT_EQ(snackTexts().last(), texts.agentBehaviorUpdated());
}

TEST_F(AgentEditorsTest, a_failed_guidelines_save_keeps_the_editor_open_without_reporting_a_save) {
    // The number is the position of the write that fails, counted from zero, so the first save is
    // refused.
    agents->failWrites = {0};
    auto* rules = new AgentBehaviorEditorPage(container, QStringLiteral("agt_1"), QStringLiteral("Be kind."), recordSaved);
    showInSheet(rules, activeAppLocalizations().agentBehaviorTitle());
    saveIn(rules, QStringLiteral("Be kind. Be brief."));
    EXPECT_FALSE(sheetOutcome->done);
    EXPECT_TRUE(rules->isVisible());
    EXPECT_EQ(rules->sheet()->text(), QStringLiteral("Be kind. Be brief.")) << "the owner's text stays";
    EXPECT_TRUE(savedTexts.isEmpty());
    EXPECT_EQ(snackTypes(), QList<AppSnackType>{AppSnackType::error});
    EXPECT_FALSE(rules->sheet()->isSaving()) << "another try is possible";
}

TEST_F(AgentEditorsTest, screenshots_of_both_editors_and_the_qr_card) {
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        // Asked for inside the loop, after the look is applied, so the expected texts are those in
        // force for this look.
        const AppLocalizations& texts = activeAppLocalizations();
        showInSheet(new AgentBioEditorPage(container, QStringLiteral("agt_1"), QStringLiteral("Finds trails and keeps the plan.")),
                    texts.agentBioLabel());
        saveSnapshot(*window, QStringLiteral("agent_bio_editor_%1").arg(QLatin1String(look.suffix)));
        showInSheet(new AgentBehaviorEditorPage(container, QStringLiteral("agt_1"),
                                                QStringLiteral("## Around people\n- Be brief.\n- **Never** post at night.")),
                    texts.agentBehaviorTitle());
        saveSnapshot(*window, QStringLiteral("agent_behavior_editor_%1").arg(QLatin1String(look.suffix)));

        auto canvas = makeKitCanvas();
        auto* column = new QVBoxLayout(canvas.get());
        // The last two arguments are empty. Without a bio the card shows a text saying so, which
        // is looked for among its labels below.
        auto* card = new AgentQrCard(container, QStringLiteral("usr_scout"), QStringLiteral("Scout"), QString(), QString());
        column->addWidget(card);
        showAtNaturalSize(*canvas);
        frames(2);
        saveSnapshot(*canvas, QStringLiteral("agent_qr_card_%1").arg(QLatin1String(look.suffix)));
        QStringList shown;
        for (QLabel* label : card->findChildren<QLabel*>()) shown << label->text();
        EXPECT_TRUE(shown.contains(texts.qrNoBio())) << shown.join(u'|').toStdString();
        EXPECT_GE(card->card()->width(), AgentQrCard::kCardWidth);
        // `right()` is the last pixel inside the rectangle, so a slab filling a 200-pixel card
        // from 0 ends at 199 and still passes. At 200 it would be cut.
        EXPECT_TRUE(card->card()->findChild<QWidget*>(QStringLiteral("qrSlab"))->geometry().right() < card->card()->width())
            << "the code is not cut";
    }
}

TEST(AgentOptionCardTest, the_whole_card_runs_its_action) {
    ProviderContainer container({schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(std::make_shared<FakeScheduler>()))});
    int taps = 0;
    auto canvas = makeKitCanvas();
    auto* column = new QVBoxLayout(canvas.get());
    auto* card = new AgentOptionCard(container, {.leading = new QLabel(QStringLiteral("◎")),
                                                 .title = QStringLiteral("Connect an agent you run"),
                                                 .subtitle = QStringLiteral("Pair it with a one-time code from its plugin."),
                                                 .onTap = [&taps] { ++taps; }});
    column->addWidget(card);
    // A fixed size gives the card room beyond its texts, so that the first click can land beside
    // them.
    canvas->resize(420, 120);
    canvas->show();
    frames(2);
    // The first click lands 12 pixels from the right edge and the second on the title label. Both
    // must reach the card, which means that its child label may not swallow the mouse.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() - 12, card->height() / 2));
    QTest::mouseClick(card->findChild<QLabel*>(QStringLiteral("agentOptionTitle")), Qt::LeftButton);
    // Two clicks, two runs: a click on the label must not count once for the label and again for
    // the card.
    EXPECT_EQ(taps, 2);
    saveSnapshot(*canvas, QStringLiteral("agent_option_card"));
}

}  // namespace
}  // namespace ostrel::test
