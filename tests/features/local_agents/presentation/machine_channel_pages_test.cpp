// The machine channel's cards, settings editor and setup page, and the authorized sites pane: the
// pipe's status line, "I'm back" only while away, the sessions footer on fake time, an unknown
// settings value keeping the editor open with "Saved", the setup text by channel state, the
// opening dates of doors, and a revoke the browser could not do keeping its row.
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/services/mini_browser/mini_browser_service.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/time_providers.h"
#include "app/core/widgets/markdown/markdown_text_sheet.h"
#include "app/features/local_agents/logic/eyes/eyes_memories.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings.h"
#include "app/features/local_agents/logic/ostrel_dir.h"
#include "app/features/local_agents/presentation/authorized_sites_pane.h"
#include "app/features/local_agents/presentation/local_agent_text_editors.h"
#include "app/features/local_agents/presentation/machine_channel_cards.h"
#include "app/features/local_agents/presentation/machine_channel_settings_editor.h"
#include "app/features/local_agents/presentation/machine_channel_setup_page.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/agent/presentation/agent_page_harness.h"
#include "tests/support/temp_roots.h"

#include <QFile>
#include <QVBoxLayout>
#include <QTextEdit>

namespace ostrel::test {
namespace {

// Builds the pages and cards against the provider container inherited from the harness, drives
// them by setting providers, replacing editor text and saving, and reads the outcome back from the
// widget, the snack texts or the sheet outcome. When a provider changes under a widget that is
// already built, frames() has to run before the widget is read again. Pages made with new are
// handed to showInSheet, and a page is popped before another one is opened in the same test. Two
// plain tests need no fixture and check a date label and the template literals.
class MachineChannelPagesTest : public AgentPageHarness {
protected:
    // Detaches the push instead of awaiting it, so runTaskOnFakeTime can finish while the page is
    // still open and the test can look at it. The agent is taken by value, so the coroutine holds
    // its own copy rather than a reference into the caller.
    QCoro::Task<void> openLocalAgentPersonaEditorOnce(LocalAgentBinding agent) {
        // The push completes when the page closes; the test goes on once it is shown.
        fireAndForget(openLocalAgentPersonaEditor(container, PageContext{anchor, QPointer<QObject>(anchor)}, agent),
                      QStringLiteral("persona editor"));
        // This is what makes the body a coroutine; with no co_return the function would have to
        // return a Task object itself.
        co_return;
    }
    // Works like the persona opener: it gives back no page, so the caller has to find the open one
    // in the window by its type.
    QCoro::Task<void> openLocalAgentScheduleEditorOnce(LocalAgentBinding agent) {
        fireAndForget(openLocalAgentScheduleEditor(container, PageContext{anchor, QPointer<QObject>(anchor)}, agent),
                      QStringLiteral("schedule editor"));
        co_return;
    }

    // The label laptop is the same text as the ownerScope the pipes below carry, and the nickname
    // Laptop is what the owner chip is expected to show. Change them together with those tests.
    MachineAgentView agentView(MachineChannelState state = MachineChannelState::online) {
        MachineAgentView view;
        view.label = QStringLiteral("laptop");
        view.creds.agentId = QStringLiteral("agt_m");
        view.creds.nickname = QStringLiteral("Laptop");
        view.state = state;
        return view;
    }
};

// Covers both ends of the line. No session while offline gives the idle text and offline; session
// s1 in /home/me/src/atlas gives the bound text with atlas, the last folder of the path, and
// online.
TEST_F(MachineChannelPagesTest, pipe_status_line_reads_binding_then_state) {
    const AppLocalizations& texts = activeAppLocalizations();
    struct Case {
        QString session;
        QString cwd;
        bool online;
        QString line;
    };
    // The expected lines are put together from the localized texts, so the wording may change
    // freely; what the test fixes is the order of the two halves and the separator between them.
    const Case cases[] = {
        {{}, {}, false, texts.machinePipeCardIdle() + " · " + texts.machineChannelStateOffline()},
        {"s1", "/home/me/src/atlas", true, texts.machinePipeCardBound("atlas") + " · " + texts.historySyncOnline()},
    };
    // The pipe holds only the scope laptop and its own nickname Laptop A, so the Laptop on the
    // owner chip has to come from this list. It must be set before the cards are built.
    container.set(machineChannelAgentsProvider, QList<MachineAgentView>{agentView()});
    for (const Case& c : cases) {
        MachinePipeView view;
        view.pipe.ownerScope = QStringLiteral("laptop");
        view.pipe.label = QStringLiteral("A");
        view.pipe.creds.nickname = QStringLiteral("Laptop A");
        view.pipe.boundSessionId = c.session;
        view.pipe.affinityCwd = c.cwd;
        view.online = c.online;
        // The card lives for one pass on the stack and is rendered by hand, so no frames are
        // needed before its texts are read.
        MachinePipeCard card(container, view, 320, {});
        card.renderNow();
        EXPECT_EQ(card.statusLine(), c.line);
        EXPECT_EQ(card.ownerChip(), texts.machinePipeChipOwner("Laptop"));
    }
}

// One card is kept while away goes off, on and off again, which shows that it follows the provider
// and does not just keep what it saw when it was built.
TEST_F(MachineChannelPagesTest, agent_card_offers_im_back_only_while_away_and_polls_its_sessions) {
    const AppLocalizations& texts = activeAppLocalizations();
    // Set before the card is built, so that the first render already sees the state without away.
    container.set(machineChannelAwayProvider, false);
    MachineChannelAgentCard card(container, agentView(), 320, {});
    card.renderNow();
    EXPECT_EQ(card.subtitle(), "SKILL.md · " + texts.historySyncOnline());
    EXPECT_FALSE(card.menuLabels().contains(texts.machineChannelBackAction()));
    container.set(machineChannelAwayProvider, true);
    // renderNow is not called again here, so the new menu and footer must come from the card's own
    // reaction to the provider.
    frames(2);
    // Taking the first label also fixes the place of the action: while away it leads the menu.
    EXPECT_EQ(card.menuLabels().first(), texts.machineChannelBackAction());
    // The channel state stays in front in both cases; only the second half switches between the
    // away text and the idle text.
    EXPECT_EQ(card.footer()->text(), texts.historySyncOnline() + " · " + texts.machineChannelAwayFooter());
    container.set(machineChannelAwayProvider, false);
    frames(2);
    EXPECT_EQ(card.footer()->text(), texts.historySyncOnline() + " · " + texts.machineChannelAgentCardIdle());
}

// Saving and closing are separate outcomes. The first save is written and confirmed but leaves the
// sheet open because its text has issues; the second has none and closes it.
TEST_F(MachineChannelPagesTest, an_unknown_value_keeps_the_editor_open_with_its_issue_and_saved) {
    const AppLocalizations& texts = activeAppLocalizations();
    QStringList written;
    // Takes the place of the settings file: it records each text and returns the parse of that
    // same text, from which the editor gets its issues. It holds written by reference, so saves
    // may only happen while this test body runs.
    MachineChannelSettingsWriter store = [&written](const QString& text) {
        written.append(text);
        return MachineChannelSettings::parse(text);
    };
    const QString good = QStringLiteral("- pipe-max: 3\n");
    auto* editor = new MachineChannelSettingsEditorPage(container, store, good);
    showInSheet(editor, texts.machineChannelSettingsTitle());
    // The starting text holds a usable value, so nothing may be listed before the first save.
    EXPECT_TRUE(editor->issueTexts().isEmpty());

    // The heading takes the first line of the text, so the two unknown values sit on the second
    // and third. Their issues are expected to carry 2 with the value 3 for pipe-max, and 3 with
    // the value ask for pipe-create.
    editor->sheet()->editor()->setPlainText(QStringLiteral("# Settings\n- pipe-max: lots\n- pipe-create: maybe\n"));
    editor->sheet()->save();
    frames(4);
    // Unknown values do not block the write: the text reaches the store once, bad lines included.
    EXPECT_EQ(written.size(), 1);
    EXPECT_EQ(editor->issueTexts(), (QStringList{texts.machineChannelSettingsIssue(2, "3"), texts.machineChannelSettingsIssue(3, "ask")}));
    EXPECT_EQ(snackTexts(), QStringList{texts.commonSaved()});
    EXPECT_FALSE(sheetOutcome->done) << "the editor stays open";

    // Replaces the whole text, so both bad lines are gone and the next parse has nothing to
    // report.
    editor->sheet()->editor()->setPlainText(QStringLiteral("- pipe-max: 4\n"));
    editor->sheet()->save();
    frames(4);
    // The snack texts add up over the test, so the second save shows as a second entry beside the
    // first.
    EXPECT_EQ(snackTexts(), (QStringList{texts.commonSaved(), texts.commonSaved()}));
    EXPECT_TRUE(sheetOutcome->done) << "a clean file closes it";
}

TEST_F(MachineChannelPagesTest, setup_page_offers_the_text_for_the_channels_state) {
    const AppLocalizations& texts = activeAppLocalizations();
    container.set(machineChannelStateProvider, MachineChannelState::unactivated);
    auto* page = new MachineChannelSetupPage(container);
    showInSheet(page, QStringLiteral("SKILL.md"));
    // The paths may or may not be found where the test runs, so the test reads the same provider
    // and then checks the branch that applies.
    const std::optional<MachineChannelPaths> paths = *container.read(machineChannelAssetsProvider);
    EXPECT_EQ(page->leadText(), texts.machineChannelSetupPaste());
    // With paths there is text to offer and no pending widget; without them the pending widget has
    // to be present.
    if (paths) {
        EXPECT_FALSE(page->offeredText().isEmpty());
        EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("machineChannelPathsPending")));
    } else {
        EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("machineChannelPathsPending")));
    }
    // Changes the state under the open page, which must swap its lead text without being built
    // again.
    container.set(machineChannelStateProvider, MachineChannelState::online);
    frames(2);
    EXPECT_EQ(page->leadText(), texts.machineChannelSetupAnother());
}

// Days are compared as dates, not as hours gone by. At 00:01 on the 12th, a door opened at 23:59
// on the 11th is two minutes old and still reads as yesterday.
TEST(AuthorizedSiteLabelTest, days_are_counted_by_the_calendar) {
    const AppLocalizations& texts = activeAppLocalizations();
    const QDateTime now(QDate(2026, 3, 12), QTime(0, 1));
    struct Case {
        QDateTime opened;
        QString label;
    };
    // The 9th is three days back and shows as month and day, 3/9, without padding or year. The
    // 13th lies ahead of now, as can happen when a clock is set back, and reads as today.
    const Case cases[] = {
        {QDateTime(QDate(2026, 3, 12), QTime(0, 0)), texts.localAgentsDoorOpenedToday()},
        {QDateTime(QDate(2026, 3, 11), QTime(23, 59)), texts.localAgentsDoorOpenedYesterday()},
        {QDateTime(QDate(2026, 3, 9), QTime(12, 0)), QStringLiteral("3/9")},
        {QDateTime(QDate(2026, 3, 13), QTime(9, 0)), texts.localAgentsDoorOpenedToday()},
    };
    for (const Case& c : cases) EXPECT_EQ(authorizedSiteOpenedLabel(c.opened, now, texts), c.label) << c.opened.toString().toStdString();
}

TEST_F(MachineChannelPagesTest, a_revoke_the_browser_could_not_do_keeps_the_row) {
    // Writes into the same preferences store that the pane is built from, so the host remembered
    // here becomes the pane's row. It has to be remembered before the pane is created.
    SharedPreferencesDoorMemory doors(*container.read(preferencesStoreProvider), *container.read(clockProvider));
    doors.remember(QStringLiteral("mail.example"));
    auto* pane = new AuthorizedSitesPane(container);
    showInSheet(pane, activeAppLocalizations().localAgentsDoorTitle());
    // The row must be there before the revoke, or its staying afterwards would prove nothing.
    ASSERT_EQ(pane->shownHosts(), QStringList{"mail.example"});
    // No host behind the channel: the browser answers that it cleared nothing.
    runTaskOnFakeTime(pane->revoke(QStringLiteral("mail.example")), *env.scheduler);
    EXPECT_EQ(snackTexts(), QStringList{activeAppLocalizations().localAgentsDoorRevokeFailed()});
    EXPECT_EQ(pane->shownHosts(), QStringList{"mail.example"});
    // The store is checked as well as the pane, because a row still drawn over a forgotten door
    // would be gone the next time the pane opens.
    EXPECT_EQ(doors.doors().size(), 1);
}

// The full texts are repeated here on purpose of comparison, so a change to a word, a space or a
// dash in a template fails until it is made in both places.
TEST(OstrelDirTemplateTest, templates_are_the_literals_the_editors_open_on) {
    // Adjacent string pieces are joined into one, so the breaks between them mean nothing; only
    // the \n escapes and the spaces after them shape the template.
    EXPECT_EQ(OstrelDir::personaTemplate(),
              QStringLiteral(
                  "# Agent\n\n<!-- Appended to this agent's system prompt. Write who it is and how it works.\n     Lives with "
                  "this folder — the agent goes where the folder goes. -->\n\n## Who I am\n\n(e.g. A patient research "
                  "assistant. I know this project and the people in it.)\n\n## How I work\n\n- (e.g. Answer from what's in the "
                  "files, not from memory.)\n- (e.g. Ask before doing anything that can't be undone.)\n"));
    EXPECT_EQ(OstrelDir::scheduleTemplate(),
              QStringLiteral("# Schedule\n\n<!-- Lines like `- HH:MM <repeat> · <what>` are read by Ostrel; every\n     other "
                             "line is left exactly as you wrote it.\n     Repeat: daily / weekdays / weekends / mon … sun\n     A "
                             "one-off carries its date and deletes itself once it has run:\n     `- YYYY-MM-DD HH:MM once · <what>` "
                             "-->\n\n(e.g. - 09:00 daily · Summarise what the group talked about yesterday)\n\n## On waking\n\n(e.g. "
                             "Check whether anyone mentioned me. Stay quiet unless it matters.)\n"));
}

// The workdir is a fresh temporary folder holding neither file, so both editors have to start from
// their templates. The persona page is closed unsaved, while the schedule is rewritten, saved and
// read back from disk.
TEST_F(MachineChannelPagesTest, editors_open_on_the_template_of_a_missing_file_and_save_the_schedule) {
    TempRoots roots;
    LocalAgentBinding agent;
    agent.agentId = QStringLiteral("agt_local");
    agent.workdir = roots.path();
    runTaskOnFakeTime(openLocalAgentPersonaEditorOnce(agent), *env.scheduler);
    auto* persona = window->findChild<LocalAgentPersonaEditorPage*>();
    ASSERT_TRUE(persona);
    EXPECT_EQ(persona->sheet()->text(), OstrelDir::personaTemplate());
    // Closes the page with an empty result, and the frames after it let the detached push finish
    // before the schedule editor is opened.
    popModalResult(container, persona, QVariant());
    frames(3);

    runTaskOnFakeTime(openLocalAgentScheduleEditorOnce(agent), *env.scheduler);
    auto* schedule = window->findChild<LocalAgentScheduleEditorPage*>();
    ASSERT_TRUE(schedule);
    EXPECT_EQ(schedule->sheet()->text(), OstrelDir::scheduleTemplate());
    schedule->sheet()->editor()->setPlainText(QStringLiteral("# Schedule\n\n- 09:00 daily · Read the news\n"));
    schedule->sheet()->save();
    // The save may need more than a fixed few frames, so this pumps until the snack appears, for
    // at most 20 turns of 2 frames. If it never appears, the check below fails and the test does
    // not hang.
    for (int turn = 0; turn < 20 && snackTexts().isEmpty(); ++turn) frames(2);
    EXPECT_EQ(snackTexts(), QStringList{activeAppLocalizations().localAgentsScheduleSaved()});
    // Read only after the snack, which is the sign that the save is done. The whole content is
    // compared, so the typed text must arrive unchanged.
    QFile file(OstrelDir::pathFor(roots.path()) + QStringLiteral("/schedule.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("# Schedule\n\n- 09:00 daily · Read the news\n"));
}

// Holds no expectations of its own; it draws each screen once per look and saves it under the
// screen's name and the look's suffix. Each page is popped and two frames run before the next, so
// an earlier sheet does not end up in a later picture.
TEST_F(MachineChannelPagesTest, gallery) {
    SharedPreferencesDoorMemory doors(*container.read(preferencesStoreProvider), *container.read(clockProvider));
    // Remembered once ahead of the loop, so the pane has the same three hosts in each look.
    for (const char* host : {"mail.example", "docs.example", "news.example"}) doors.remember(QString::fromLatin1(host));
    container.set(machineChannelAgentsProvider, QList<MachineAgentView>{agentView()});
    MachinePipeView pipe;
    pipe.pipe.ownerScope = QStringLiteral("laptop");
    pipe.pipe.label = QStringLiteral("A");
    pipe.pipe.creds.nickname = QStringLiteral("Laptop A");
    pipe.pipe.boundSessionId = QStringLiteral("s1");
    pipe.pipe.affinityCwd = QStringLiteral("/home/me/src/atlas");
    pipe.online = true;
    for (const KitLook& look : kKitLooks) {
        // Lasts until the end of the pass, so it has to stand before the widgets that should be
        // drawn in this look.
        ScopedKitLook scoped(look);
        // An empty palette clears whatever was set on the window before, so colours do not carry
        // over from one look to the next.
        window->setPalette(QPalette());
        auto* cards = new QWidget;
        auto* column = new QVBoxLayout(cards);
        column->addWidget(new MachineChannelAgentCard(container, agentView(), 320, {}), 0, Qt::AlignHCenter);
        column->addWidget(new MachinePipeCard(container, pipe, 320, {}), 0, Qt::AlignHCenter);
        // Takes up the spare height, which keeps the two cards together at the top.
        column->addStretch(1);
        showInSheet(cards, QStringLiteral("cards"));
        saveSnapshot(*window, QStringLiteral("machine_cards_%1").arg(QLatin1String(look.suffix)));
        popModalResult(container, cards, QVariant());
        frames(2);

        container.set(machineChannelStateProvider, MachineChannelState::unactivated);
        auto* setup = new MachineChannelSetupPage(container);
        showInSheet(setup, QStringLiteral("SKILL.md"));
        saveSnapshot(*window, QStringLiteral("machine_setup_%1").arg(QLatin1String(look.suffix)));
        popModalResult(container, setup, QVariant());
        frames(2);

        // Nothing is saved here, so the writer only fills the constructor's argument and the
        // picture shows what the page makes of its starting text alone.
        auto* editor = new MachineChannelSettingsEditorPage(
            container, [](const QString& text) { return MachineChannelSettings::parse(text); },
            QStringLiteral("# Device channel\n\n- remote-prompts: on\n- report-interval: sometimes\n- pipe-max: 40\n"));
        showInSheet(editor, activeAppLocalizations().machineChannelSettingsTitle());
        saveSnapshot(*window, QStringLiteral("machine_settings_issues_%1").arg(QLatin1String(look.suffix)));
        popModalResult(container, editor, QVariant());
        frames(2);

        auto* pane = new AuthorizedSitesPane(container);
        showInSheet(pane, activeAppLocalizations().localAgentsDoorTitle());
        saveSnapshot(*window, QStringLiteral("authorized_sites_%1").arg(QLatin1String(look.suffix)));
        popModalResult(container, pane, QVariant());
        frames(2);

        // Built directly with the template, without the opener. Nothing is saved, so /tmp serves
        // only as a folder argument.
        auto* persona = new LocalAgentPersonaEditorPage(container, QStringLiteral("/tmp"), OstrelDir::personaTemplate());
        showInSheet(persona, activeAppLocalizations().localAgentsPersona());
        saveSnapshot(*window, QStringLiteral("persona_editor_%1").arg(QLatin1String(look.suffix)));
        popModalResult(container, persona, QVariant());
        frames(2);

        auto* schedule = new LocalAgentScheduleEditorPage(container, QStringLiteral("/tmp"), OstrelDir::scheduleTemplate());
        showInSheet(schedule, activeAppLocalizations().localAgentsSchedule());
        saveSnapshot(*window, QStringLiteral("schedule_editor_%1").arg(QLatin1String(look.suffix)));
        popModalResult(container, schedule, QVariant());
        frames(2);
    }
}

}  // namespace
}  // namespace ostrel::test
