/*
 * Builds three blocks of instructions that a terminal tool reads and follows, with the installed
 * paths and the call time-out put in. The two partner texts pass their own opening, steps 1 and 2
 * and closing note to one shared builder, which adds the common steps 3 to 6. The service text has
 * its own longer list, and shares only the server line and the fallback line for tools without
 * MCP. The functions keep no state, and each text is a list of lines joined by line feeds, where
 * an empty entry makes a blank line.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_setup_texts.h"

#include <QStringList>

namespace ostrel {

namespace {

// Both kinds of set-up register the same server, so the command is written once here. `number` is
// the step's label with its full stop, "3." or "6.", since the line sits at a different place in
// each list. `extra` goes directly between the closing quote of the name and the closing backtick,
// so a value that is not empty must start with its own space: " --serve ..." gives `--name
// "<name>" --serve ...`, and without that space the two would run together.
QString setupServerLine(const MachineChannelPaths& paths, const QString& number, const QString& extra) {
    // The angle-bracket parts stay in the text as they are, for the tool to fill in from its
    // answers to the earlier steps. The time-out is written in milliseconds: 14400000 / 1000 /
    // 3600 = 4 hours.
    return number + QStringLiteral(" Add an MCP stdio server named \"ostrel\" to your user-level config: run `node ") +
           paths.shim + QStringLiteral(" --agent <your-label> --name \"<name>\"") + extra +
           QStringLiteral("`, with a per-call timeout of ") + QString::number(kMachineChannelCallTimeoutMs) +
           QStringLiteral(" ms.");
}

// Has no step number because it replaces the numbered steps for a tool that cannot use MCP, so it
// can follow a list of any length.
QString setupMountingLine(const MachineChannelPaths& paths) {
    return QStringLiteral("If you have no MCP support at all, read ") + paths.mounting +
           QStringLiteral(" instead — the same verbs over plain local HTTP.");
}

/// The partner-skill set-up; the lines that differ between the two kinds of agent are given.
QString setupPartnerText(const MachineChannelPaths& paths, const QString& intro, const QString& labelLine,
                         const QString& nameLine, const QString& note) {
    // The numbers 3 to 6 are fixed here, so `labelLine` and `nameLine` must carry "1." and "2."
    // themselves; one more step from a caller would mean renumbering the rest. The label and the
    // name have to come before the server line, which uses both. The restart comes last, because
    // the tool can only confirm over the channel once its config has been written.
    return QStringList{
        intro,
        QString(),
        labelLine,
        nameLine,
        setupServerLine(paths, QStringLiteral("3."), QString()),
        QStringLiteral("4. Read ") + paths.skill + QStringLiteral(" — when to use the channel. Install it as a skill if you can."),
        QStringLiteral("5. Install the files in ") + paths.commands +
            QStringLiteral(" as slash commands if you can — they are canned phrases from me."),
        QStringLiteral("6. Then ask me to restart YOU — not Ostrel, which picks this up while it runs — and send one "
                       "short notify to confirm."),
        QString(),
        setupMountingLine(paths),
        QString(),
        note,
    }
        .join(QLatin1Char('\n'));
}

}  // namespace

// Steps 1 and 2 ask for a label and a name taken from the tool, so two tools on one computer end
// up as two contacts. The four texts are passed by position and share one type, so a swapped pair
// would still compile and only show in the pasted result.
QString machineChannelInstallText(const MachineChannelPaths& paths) {
    return setupPartnerText(
        paths, QStringLiteral("Set up the Ostrel partner channel, so you can reach me when I am away from this computer."),
        QStringLiteral("1. Pick a short label for yourself: lowercase, letters/digits/-/_ only, up to 24 characters. Name "
                       "it after your tool — each tool on this computer gets its own contact."),
        QStringLiteral("2. Pick the display name my contacts list will show — for a person to read. Name it after your "
                       "tool or this machine, NOT after yourself. Keep it short."),
        QStringLiteral("Note for my partner: this creates your tool's main agent — a new contact in Ostrel. It answers "
                       "when a session of this tool picks messages up; declaring a service (the panel's other entry) "
                       "upgrades it to answer instantly."));
}

// Differs from the main set-up in what the label is drawn from: the project or the purpose instead
// of the tool. That keeps it apart from the tool's main agent, as a label stands for one agent.
// The note warns of the same rule from the other side: a changed label makes another agent, so
// renaming belongs in contacts.
QString machineChannelSeparateAgentText(const MachineChannelPaths& paths) {
    return setupPartnerText(
        paths,
        QStringLiteral("Set up the Ostrel partner channel as a SEPARATE agent, so this setup reaches me under its own name."),
        QStringLiteral("1. Pick a short label for yourself: lowercase, letters/digits/-/_ only, up to 24 characters. Name "
                       "it after this project or what you are used for."),
        QStringLiteral("2. Pick the display name my contacts list will show for it — this one is for a person to read, "
                       "so spaces and any language are fine. Keep it short."),
        QStringLiteral("Note for my partner: this creates a main agent for this setup — a new contact, separate from the "
                       "computer's default one. Changing the label later does not rename it — it creates yet another "
                       "agent. Rename it in contacts instead."));
}

// Steps 3 to 5 settle the working directory, the one-turn command and how state is kept apart per
// agent; step 6 then puts the first two into `--serve` and `--run`. The second paragraph refers to
// "steps 3–5" by number, and the paragraph on options to "that same server line", so both need a
// look when steps are added or moved. `--agent` and `--name` are to be kept for a tool already set
// up, because the declaration is meant to power up that agent.
QString machineChannelServiceInstallText(const MachineChannelPaths& paths) {
    return QStringList{
        QStringLiteral("Declare yourself as a local-agent service in Ostrel, so a capability card for your tool appears "
                       "on my local-agents panel — I create agents on it there. This declares the service only: it does "
                       "not install the partner skill, and creates no agent by itself."),
        QString(),
        QStringLiteral("If the \"ostrel\" MCP server is already in your config (the partner skill), KEEP its `--agent` "
                       "and `--name` exactly as they are — your whole move is adding `--serve` and `--run` to that same "
                       "line, per steps 3–5."),
        QString(),
        QStringLiteral("1. Pick a short label for yourself: lowercase, letters/digits/-/_ only, up to 24 characters. Name "
                       "it after your tool or this project."),
        QStringLiteral("2. Pick the display name my contacts list will show for it — this one is for a person to read, "
                       "so spaces and any language are fine. Keep it short."),
        QStringLiteral("3. Pick the working directory this service runs in: an absolute path to a directory you own, "
                       "e.g. your project root."),
        QStringLiteral("4. Work out how to run ONE turn of yourself headlessly, as a single command: the message arrives "
                       "on **stdin**, your reply is everything on **stdout**, exit 0 — the shape of `claude -p` or "
                       "`codex exec`. Use ABSOLUTE paths to every binary in it: Ostrel is a GUI app, so your command "
                       "runs with a bare PATH — no homebrew, no nvm."),
        QStringLiteral("5. Make that command keep each agent's state apart: I can create more agents on this service, "
                       "they all arrive through it, and every turn names its own in `OSTREL_AGENT_ID`. Give each id its "
                       "own profile and state — sessions, memory, notes — in whatever way your tool keeps those apart. "
                       "Do this now, not when the second agent shows up."),
        setupServerLine(paths, QStringLiteral("6."), QStringLiteral(" --serve \"<workdir>\" --run \"<one-turn command>\"")),
        QStringLiteral("7. Then ask me to restart YOU — not Ostrel, which picks this up while it runs — and send one "
                       "short notify to confirm."),
        QString(),
        QStringLiteral("Two options on that same server line: if you run at more than one model or thinking depth, add "
                       "`--models \"a,b\"` / `--efforts \"x,y\"` in your own words — I then get to pick, and my pick "
                       "reaches each of your turns. If you have no headless mode at all, leave `--run` out: the "
                       "capability card still appears, but agents on it answer only while a session of yours is "
                       "watching for messages."),
        QString(),
        setupMountingLine(paths),
        QString(),
        QStringLiteral("Beside `OSTREL_AGENT_ID` each turn also carries `OSTREL_AGENT_NAME` (display only — I can rename "
                       "it) and `OSTREL_AGENT_WORKSPACE` (that agent's own Ostrel files). And act only as the agent "
                       "whose Ostrel tools that turn hands you: the \"ostrel\" server in your own config is your "
                       "terminal-side identity, not the turn's."),
        QString(),
        QStringLiteral("Note for my partner: this adds a capability card — you create agents on it in Ostrel; it installs "
                       "no skill and creates no agent on its own. If this tool's partner skill is installed, the "
                       "declaration powers up its main agent: it starts answering instantly through the declared "
                       "command."),
    }
        .join(QLatin1Char('\n'));
}

}  // namespace ostrel
