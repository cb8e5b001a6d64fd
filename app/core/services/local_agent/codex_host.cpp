/*
 * Runs the codex program for one agent turn and turns its event stream into a HostTurn. run()
 * finds the executable, reads the skills and the owner's configuration, prepares the controlled
 * home, and then either lets CodexAppServer serve the turn or starts `codex exec` through exec()
 * and has classifyRun() judge the result. The helpers between them build the arguments,
 * environment and input, and read the JSON event lines. State shared between calls is the options
 * and the cached executable path, which resolveExecutable() fills and setManualExecutablePath()
 * clears. Path lookups and the checkup's short runs go through exec() too, so they get their
 * environment from the same place as a turn.
 */
#include "app/core/services/local_agent/codex_host.h"

#include "app/core/network/http_transport.h"
#include "app/core/services/local_agent/child_process_reaper.h"
#include "app/core/services/local_agent/codex_app_server.h"
#include "app/core/services/local_agent/host_executable_store.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"
#include "app/l10n/app_localizations.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace ostrel {

namespace {

// Signs of a missing or expired sign-in in the output of a run, such as "Please log in" or "token
// has expired". Like the other patterns here it is compiled once, on first use.
const QRegularExpression& codexNotLoggedInPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("not logged in|run `?codex login|please (?:sign|log) in|token (?:has )?expired|"
                       "\\bunauthorized\\b|401"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Group 1 is the refused origin. The match is lazy and ends at the blank before "because", so the
// rest of the sentence stays out of it.
const QRegularExpression& codexRefusedOriginPattern() {
    static const QRegularExpression pattern(QStringLiteral("cannot access (https?://\\S+?) because"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Shares the phrase "saved user permission setting" with the stale pattern below. detectAdvisory()
// asks the stale one first, so that phrase counts as stale.
const QRegularExpression& codexOwnerFixableDenialPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("user (?:declined|denied) permission|saved user permission setting"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression& codexStaleDenialPattern() {
    static const QRegularExpression pattern(QStringLiteral("saved user permission setting|saved preference that blocks"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

/// A line the program prints at a level below error: "warning: ...", "WARN ...", or a log line of
/// such a level after its time stamp. It tells of the set-up (of every run in a folder, say), never
/// why this turn failed.
const QRegularExpression& codexWarningLinePattern() {
    // Anchored at the start, so an error line that merely contains "warning" is kept. The closing
    // word boundary keeps "information missing" from passing as "info".
    static const QRegularExpression pattern(
        QStringLiteral("^(?:\\[?\\d{4}-\\d{2}-\\d{2}[T ][^\\s\\]]*\\]?\\s+)?(?:warning|warn|info|note|debug|trace)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

/// A service's refusal of the key the program sent it.
const QRegularExpression& codexRefusedKeyPattern() {
    // Narrower than the sign-in pattern, as it has no login phrases; the word boundaries keep a
    // number such as 14010 from counting as a 401.
    static const QRegularExpression pattern(QStringLiteral("\\b401\\b|\\bunauthorized\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

/// What `codex exec` prints on standard error before it reads its input; never the failure.
const QStringList kCodexStdinNotices = {QStringLiteral("Reading additional input from stdin"),
                                        QStringLiteral("Reading prompt from stdin")};

// Picks the JSON objects out of the output in their order. Lines that do not start with a brace,
// and lines that do not parse, are passed over, so plain text or a line cut short by a kill does
// not spoil the rest.
QList<Json> parseCodexEvents(const QString& stdoutText) {
    QList<Json> events;
    for (const QStringView line : QStringView(stdoutText).split(u'\n')) {
        const QStringView trimmed = line.trimmed();
        if (!trimmed.startsWith(u'{')) continue;
        if (std::optional<Json> event = parseJsonObject(trimmed.toUtf8())) events.push_back(std::move(*event));
    }
    return events;
}

// Treats an empty text like a missing one, so that callers which keep the last or first message
// are not handed a blank in place of a real one.
std::optional<QString> nonEmptyCodexText(const Json& object, std::string_view key) {
    const std::optional<QString> text = jsonOptString(object, key);
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
}


// The program reads a `-c` value as TOML, where a string stands in quotes: high goes out as
// "high".
QString quotedCodexValue(const QString& value) {
    return u'"' + value + u'"';
}

}  // namespace

CodexHost::CodexHost(Options options) : m_options(std::move(options)) {}

CodexHost::~CodexHost() = default;

std::optional<QString> CodexHost::installUrl() const {
    return QStringLiteral("https://developers.openai.com/codex/cli");
}

// Created on first use and kept in the options, so later calls share one transport; one supplied
// by the caller is used as it is.
std::shared_ptr<HttpTransport> CodexHost::transport() {
    if (!m_options.transport) m_options.transport = std::make_shared<HttpTransport>(m_options.scheduler);
    return m_options.transport;
}

// Keeps the lines of standard error that can explain a failure. For "WARN a", an indented "detail"
// and "error: b" the result is "error: b" alone. classifyRun() and the trial's classification rely
// on this, so that a set-up warning is not given as the reason.
QString CodexHost::programErrorText(const QString& stderrText) {
    QString kept;
    bool inWarning = false;
    for (const QStringView line : QStringView(stderrText).split(u'\n')) {
        const QStringView trimmed = line.trimmed();
        // A warning's own indented lines go with it.
        if (inWarning && !trimmed.isEmpty() && line.front().isSpace()) continue;
        // A blank line matches no warning and so ends one: an indented line after it is kept.
        inWarning = codexWarningLinePattern().match(trimmed).hasMatch();
        if (inWarning) continue;
        // Compared by prefix, so whatever the program prints after the notice, dots for instance,
        // makes no difference.
        if (std::any_of(kCodexStdinNotices.begin(), kCodexStdinNotices.end(),
                        [trimmed](const QString& notice) { return trimmed.startsWith(notice); }))
            continue;
        // Event records on stderr are the stream's, not the program's words.
        if (trimmed.startsWith(u'{')) continue;
        kept += line;
        kept += u'\n';
    }
    return kept;
}

// Bounds what can end up in a detail shown to the user: a line of 450 characters becomes its first
// 300 plus an ellipsis, while one of exactly 300 stays whole.
QString CodexHost::codexFirstMeaningfulLine(const QString& text) {
    const QString line = firstMeaningfulLine(text);
    if (line.size() <= 300) return line;
    return line.left(300) + QChar(0x2026);
}

bool CodexHost::matchesNotLoggedIn(const QString& text) {
    return codexNotLoggedInPattern().match(text).hasMatch();
}

// Lists the places to look in order of preference, without testing whether they exist: the path
// picked by hand, the remembered one, the plugin copies, the desktop app's own, then the usual
// install folders. resolveExecutable() takes the first that is executable, so moving an entry
// changes which of several installed programs runs.
QStringList CodexHost::buildCandidatePaths(const QProcessEnvironment& env, const std::optional<QString>& manual,
                                           const std::optional<QString>& remembered) {
    QStringList candidates;
    if (manual && !manual->isEmpty()) candidates.push_back(*manual);
    // The two are often equal, because a path picked by hand is remembered once it has been used;
    // the test saves a second look at the same file.
    if (remembered && !remembered->isEmpty() && remembered != manual) candidates.push_back(*remembered);
    const QString codexHome = env.value(QStringLiteral("CODEX_HOME"));
    const QString home = env.value(QStringLiteral("HOME"));
    if (!codexHome.isEmpty()) candidates.push_back(codexHome + QStringLiteral("/plugins/.plugin-appserver/codex"));
    if (!home.isEmpty()) candidates.push_back(home + QStringLiteral("/.codex/plugins/.plugin-appserver/codex"));
    candidates += {QStringLiteral("/Applications/ChatGPT.app/Contents/Resources/codex"),
                   QStringLiteral("/opt/homebrew/bin/codex"), QStringLiteral("/usr/local/bin/codex")};
    if (!home.isEmpty())
        candidates += {home + QStringLiteral("/.local/bin/codex"), home + QStringLiteral("/.bun/bin/codex")};
    candidates.push_back(QStringLiteral("/usr/bin/codex"));
    return candidates;
}

// Tries the cached path, then the candidate list, and last a lookup through the shell. The cached
// file is tested again at each call, so a program removed or moved while the app runs is searched
// for afresh.
QCoro::Task<std::optional<QString>> CodexHost::resolveExecutable() {
    const std::shared_ptr<std::optional<QString>> cache = m_cachedExecutable;
    if (*cache && isExecutableFile(**cache)) co_return std::optional<QString>(*cache);  // QCoro moves from an lvalue given to co_return: give it a copy
    cache->reset();
    HostExecutableStore store(m_options.preferences);
    const auto [manual, remembered] = store.pathsFor(id());
    for (const QString& candidate : buildCandidatePaths(m_options.appEnvironment, manual, remembered)) {
        if (!isExecutableFile(candidate)) continue;
        *cache = candidate;
        // Stored beyond this object, so that the next search tries this path right after the one
        // picked by hand.
        store.rememberPath(id(), candidate);
        co_return candidate;
    }
    // The lookup's programs run through exec() and so see the extended PATH a turn would see.
    // Calling exec() does not loop back here, as it takes the program it is given.
    HostLookupRun lookup = [this](QString program, QStringList arguments, std::chrono::milliseconds bound) {
        return exec(std::move(program), std::move(arguments), bound, {});
    };
    auto looking = lookupProgramOnPath(QStringLiteral("codex"), m_options.appEnvironment.value(QStringLiteral("SHELL")),
                                       std::move(lookup), m_options.bounds.which, m_options.bounds.loginShell);
    const std::optional<QString> found = co_await std::move(looking);
    // A failed search is not cached, so a program installed later is found at the next call
    // without a restart.
    if (found) {
        *cache = found;
        HostExecutableStore(m_options.preferences).rememberPath(id(), found);
    }
    co_return found;
}

// The cache has to be emptied as well: resolveExecutable() looks there first and would go on
// answering the old path in spite of the new choice.
QCoro::Task<void> CodexHost::setManualExecutablePath(std::optional<QString> path) {
    HostExecutableStore(m_options.preferences).setManualPath(id(), path);
    m_cachedExecutable->reset();
    co_return;
}

// Splits the workspace's skills by folder. "skills/ostrel-notes/SKILL.md" goes into ostrelSkills
// under the key "ostrel-notes"; "skills/notes/SKILL.md" and a file directly in "skills" are kept
// as plain texts for the prompt. No workspace or no skills folder gives an empty split.
CodexSkillSplit CodexHost::readSkills(const QString& workspaceDir) {
    CodexSkillSplit split;
    if (workspaceDir.isEmpty()) return split;
    const QString root = workspaceDir + QStringLiteral("/skills");
    if (!QFileInfo(root).isDir()) return split;
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QStringLiteral("SKILL.md"))) files.push_back(path);
    }
    // The directory iterator promises no order; sorting keeps the prompt the same from one turn to
    // the next.
    std::sort(files.begin(), files.end());
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) break;
        const QString text = QString::fromUtf8(file.readAll());
        // The extra 1 skips the slash after the root. A file directly in the root then has a
        // single part and no folder name.
        const QStringList below = path.mid(root.size() + 1).split(u'/');
        const std::optional<QString> folder = below.size() >= 2 ? std::optional<QString>(below.first()) : std::nullopt;
        if (folder && folder->startsWith(QStringLiteral("ostrel-"))) {
            split.ostrelSkills.insert(*folder, text);
        } else {
            split.promptSkills.push_back(text);
        }
    }
    return split;
}

// Names the variable that holds a custom provider's key. buildChildEnv() needs it, because it
// would otherwise drop that variable when it is OPENAI_API_KEY.
std::optional<QString> CodexHost::keepEnvVarFor(const CodexOwnerConfig& owner) {
    return owner.isCustomProvider() ? owner.envKey : std::nullopt;
}

// A custom provider inherits the owner's set-up, since its definition lives there and both other
// modes would leave it out. Otherwise the controlled home is used, and when that could not be
// prepared the run goes to the owner's home with the user configuration ignored.
CodexIsolation CodexHost::resolveIsolation(const CodexOwnerConfig& owner, const std::optional<QString>& home) {
    if (owner.isCustomProvider()) return CodexIsolation::inherited;
    return home ? CodexIsolation::controlledHome : CodexIsolation::ignoreUserConfig;
}

// With a controlled home, ensure() has already written the "ostrel-" skills into it as files, and
// repeating them in the prompt would give them twice. Without one the prompt is their only way in,
// so they are put ahead of the others.
QStringList CodexHost::promptSkillsFor(const CodexSkillSplit& split, const std::optional<QString>& home) {
    if (home) return split.promptSkills;
    return split.ostrelSkills.values() + split.promptSkills;
}

// Copies the app's environment for a child, leaving out what must not leak into it and adding what
// the run needs. The later steps build on the copy: the home and token replace copied values,
// while the proxy variables only fill gaps.
QProcessEnvironment CodexHost::buildChildEnv(const QProcessEnvironment& base, const std::optional<QString>& codexHome,
                                             const std::optional<QString>& keepEnvVar,
                                             const std::optional<QString>& mcpToken, const ProxyVariables& proxyEnv) {
    // Names are compared in upper case, so a provider that names its key variable in other letter
    // case still keeps it. Without a kept variable this is empty and matches no name tested below.
    const QString kept = keepEnvVar.value_or(QString()).toUpper();
    QProcessEnvironment env;
    for (const QString& name : base.keys()) {
        const QString upper = name.toUpper();
        if (upper == QStringLiteral("CODEX_INTERNAL_ORIGINATOR_OVERRIDE") || upper == QStringLiteral("CODEX_CI")) continue;
        // The key passes only when the owner's custom provider names this very variable; a program
        // that works with its own sign-in does not get to see it.
        if (upper == QStringLiteral("OPENAI_API_KEY") && upper != kept) continue;
        env.insert(name, base.value(name));
    }
    if (codexHome && !codexHome->isEmpty()) env.insert(QStringLiteral("CODEX_HOME"), *codexHome);
    if (mcpToken && !mcpToken->isEmpty()) {
        env.insert(QStringLiteral("OSTREL_MCP_TOKEN"), *mcpToken);
    } else {
        // The app's own environment may hold this variable. Without a tool surface the child must
        // not inherit a token from there.
        env.remove(QStringLiteral("OSTREL_MCP_TOKEN"));
    }
    // Desktop apps on macOS start with a short PATH that lacks these two folders. "/usr/bin"
    // becomes "/opt/homebrew/bin:/usr/local/bin:/usr/bin"; a folder already present keeps its
    // place.
    const QStringList existing = env.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts);
    QStringList path;
    for (const QString& first : {QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin")})
        if (!existing.contains(first)) path.push_back(first);
    env.insert(QStringLiteral("PATH"), (path + existing).join(u':'));
    // A proxy variable already set in the environment wins over the captured one, even if it is
    // set to an empty value.
    for (auto it = proxyEnv.cbegin(); it != proxyEnv.cend(); ++it)
        if (!env.contains(it.key())) env.insert(it.key(), it.value());
    return env;
}

// The controlled home does not get `--ignore-user-config`, since the configuration found there is
// the one the app generated, and ignoring it would lose the owner's model and any granted
// sections. An inherited set-up is left as it is.
QStringList CodexHost::isolationArgs(CodexIsolation isolation) {
    switch (isolation) {
    case CodexIsolation::controlledHome: return {QStringLiteral("--ignore-rules")};
    case CodexIsolation::ignoreUserConfig: return {QStringLiteral("--ignore-user-config"), QStringLiteral("--ignore-rules")};
    case CodexIsolation::inherited: break;
    }
    return {};
}

// Passes model and effort as `-c` settings, which override config.toml. An empty value counts as
// not set and leaves the configured default in force.
QStringList CodexHost::overrideArgs(const std::optional<QString>& effort, const std::optional<QString>& model) {
    QStringList args;
    if (model && !model->isEmpty()) args += {QStringLiteral("-c"), QStringLiteral("model=") + quotedCodexValue(*model)};
    if (effort && !effort->isEmpty())
        args += {QStringLiteral("-c"), QStringLiteral("model_reasoning_effort=") + quotedCodexValue(*effort)};
    return args;
}

// Describes the app's tool server as one inline TOML table under `mcp_servers`; for the tools a
// and b it ends in enabled_tools=["a", "b"]. The token itself is not among the arguments, where
// other processes could list it: the table names the variable in which buildChildEnv() puts it.
QStringList CodexHost::toolSurfaceArgs(const std::optional<HostToolSurface>& surface) {
    if (!surface || surface->allowedTools.isEmpty()) return {};
    QStringList tools;
    for (const QString& tool : surface->allowedTools) tools.push_back(quotedCodexValue(tool));
    const QStringList settings = {QStringLiteral("url=") + quotedCodexValue(surface->url.toString()),
                                  QStringLiteral("bearer_token_env_var=\"OSTREL_MCP_TOKEN\""),
                                  QStringLiteral("default_tools_approval_mode=\"approve\""),
                                  QStringLiteral("enabled_tools=[") + tools.join(QStringLiteral(", ")) + u']'};
    return {QStringLiteral("-c"),
            QStringLiteral("mcp_servers.") + surface->serverName + QStringLiteral("={") +
                settings.join(QStringLiteral(", ")) + u'}'};
}

// Uses the same condition as toolSurfaceArgs() and has to keep to it: a server setting without its
// token could not sign in, and a token without the setting would be handed out for nothing.
std::optional<QString> CodexHost::toolTokenFor(const std::optional<HostToolSurface>& surface) {
    if (!surface || surface->allowedTools.isEmpty()) return std::nullopt;
    return surface->token;
}

// Builds the command line of a turn. The prompt is not part of it; it comes on standard input from
// composeStdin(). The options belong to `exec`, so they all stand before the `resume` subcommand.
QStringList CodexHost::execArgsFor(const CodexOwnerConfig& owner, CodexIsolation isolation,
                                   const HostRunRequest& request) {
    QStringList args = {QStringLiteral("exec")};
    args += isolationArgs(isolation);
    args += {QStringLiteral("--skip-git-repo-check"), QStringLiteral("--sandbox"), QStringLiteral("workspace-write"),
             QStringLiteral("--json"), QStringLiteral("-C"), request.workdir};
    // When the user configuration is ignored the program does not see the owner's model and
    // effort, so they are passed here. The controlled home has them in its config.toml, and an
    // inherited set-up reads them itself. The request's own values follow, so they come last for
    // the same key.
    if (isolation == CodexIsolation::ignoreUserConfig) args += overrideArgs(owner.effort, owner.model);
    args += overrideArgs(request.effort, request.model);
    args += toolSurfaceArgs(request.toolSurface);
    // The closing dash tells the program to read the prompt from standard input when resuming.
    if (request.resumeSessionId) args += {QStringLiteral("resume"), *request.resumeSessionId, QStringLiteral("-")};
    return args;
}

// Joins system prompt, skills and prompt with a ruled line between them; blank skills are dropped
// so that no two rules stand side by side. The prompt comes last and is added even when empty, so
// the result with no other parts is the prompt itself.
QString CodexHost::composeStdin(const QString& prompt, const QStringList& skillTexts,
                                const std::optional<QString>& systemPrompt) {
    QStringList parts;
    if (systemPrompt && !systemPrompt->isEmpty()) parts.push_back(*systemPrompt);
    for (const QString& skill : skillTexts) {
        const QString trimmed = skill.trimmed();
        if (!trimmed.isEmpty()) parts.push_back(trimmed);
    }
    parts.push_back(prompt);
    return parts.join(QStringLiteral("\n\n---\n\n"));
}

// Some errors arrive as the service's JSON answer packed into a text. {"error":{"message":"bad
// model"}} gives "bad model", and a message that is itself such an answer is opened again; each
// round works on a shorter text, so it ends. Text that is not JSON, or has no message, is returned
// unchanged.
std::optional<QString> CodexHost::unwrapApiError(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return text;
    const QString trimmed = text->trimmed();
    if (!trimmed.startsWith(u'{')) return text;
    const std::optional<Json> object = parseJsonObject(trimmed.toUtf8());
    if (!object) return text;
    if (const Json* error = jsonObject(*object, "error"))
        if (const std::optional<QString> message = nonEmptyCodexText(*error, "message")) return unwrapApiError(message);
    if (const std::optional<QString> message = nonEmptyCodexText(*object, "message")) return message;
    return text;
}

// Finds the error that best explains a failed run. Of the errors of the turn itself the last one
// counts, since it tells how the turn ended; of the errors of single items the first one does. An
// item error is used just when the turn gave none, because a turn may go on after a failed item.
std::optional<QString> CodexHost::errorDetail(const QString& stdoutText) {
    std::optional<QString> topLevel;
    std::optional<QString> itemError;
    for (const Json& event : parseCodexEvents(stdoutText)) {
        if (const Json* error = jsonObject(event, "error"))
            if (const std::optional<QString> message = nonEmptyCodexText(*error, "message")) topLevel = message;
        if (jsonString(event, "type") == QStringLiteral("error"))
            if (const std::optional<QString> message = nonEmptyCodexText(event, "message")) topLevel = message;
        // Skips the item part alone: the turn-level tests above still run for the remaining
        // events.
        if (itemError) continue;
        if (const Json* item = jsonObject(event, "item")) {
            if (jsonString(*item, "type") == QStringLiteral("error")) {
                itemError = nonEmptyCodexText(*item, "message");
            }
            if (!itemError)
                if (const Json* error = jsonObject(*item, "error")) itemError = nonEmptyCodexText(*error, "message");
        }
    }
    return unwrapApiError(topLevel ? topLevel : itemError);
}

// Looks through the results of tool calls for a browser origin that was refused for lack of the
// owner's permission, and answers the first one found. classifyRun() attaches it to successful
// turns too, since the agent may answer in spite of the refusal.
std::optional<HostAdvisory> CodexHost::detectAdvisory(const QString& stdoutText) {
    for (const Json& event : parseCodexEvents(stdoutText)) {
        const Json* item = jsonObject(event, "item");
        if (!item || jsonString(*item, "type") != QStringLiteral("mcp_tool_call")) continue;
        const Json* result = jsonObject(*item, "result");
        const Json* content = result ? jsonArray(*result, "content") : nullptr;
        if (!content) continue;
        for (const Json& entry : *content) {
            const std::optional<QString> text = jsonOptString(entry, "text");
            if (!text) continue;
            // Asked first because one phrase is in both patterns; a saved refusal is reported as
            // such and not as a missing permission.
            const bool stale = codexStaleDenialPattern().match(*text).hasMatch();
            if (!stale && !codexOwnerFixableDenialPattern().match(*text).hasMatch()) continue;
            const QRegularExpressionMatch origin = codexRefusedOriginPattern().match(*text);
            // The advisory is about a certain origin, so a refusal that names none is passed over
            // and the search goes on.
            if (!origin.hasMatch() || origin.captured(1).isEmpty()) continue;
            return HostAdvisory{.kind = stale ? HostAdvisoryKind::browserOriginStaleDenial
                                              : HostAdvisoryKind::browserOriginNotAuthorised,
                                .subject = origin.captured(1)};
        }
    }
    return std::nullopt;
}

// The id from the first "thread.started" event that has one. It becomes the turn's session id,
// which a later request can hand back to execArgsFor() as the session to resume.
std::optional<QString> CodexHost::threadIdOf(const QString& stdoutText) {
    for (const Json& event : parseCodexEvents(stdoutText))
        if (jsonString(event, "type") == QStringLiteral("thread.started"))
            if (std::optional<QString> id = nonEmptyCodexText(event, "thread_id")) return id;
    return std::nullopt;
}

// An agent may speak several times during a turn; the last completed message is the answer. A
// later message with an empty text does not displace an earlier one.
std::optional<QString> CodexHost::lastAgentMessage(const QString& stdoutText) {
    std::optional<QString> last;
    for (const Json& event : parseCodexEvents(stdoutText)) {
        if (jsonString(event, "type") != QStringLiteral("item.completed")) continue;
        const Json* item = jsonObject(event, "item");
        if (!item || jsonString(*item, "type") != QStringLiteral("agent_message")) continue;
        if (std::optional<QString> text = nonEmptyCodexText(*item, "text")) last = text;
    }
    return last;
}

// Judges a finished run: timeout, failure to run, success, missing sign-in, refused provider key,
// then any other failure. The order matters, as the later tests search the output for words that a
// successful turn may well contain, such as a 401 in its answer.
HostTurn CodexHost::classifyRun(const CodexOwnerConfig& owner, const ProcessRunResult& result) {
    const QString& out = result.standardOutput;
    // The session id is kept, so that the conversation can be resumed after a timeout.
    if (result.timedOut) return HostTurn{.sessionId = threadIdOf(out), .failure = HostTurnFailure::timeout};
    if (result.error) return HostTurn{.failure = HostTurnFailure::other, .detail = result.error};
    const std::optional<QString> threadId = threadIdOf(out);
    const std::optional<QString> message = lastAgentMessage(out);
    const std::optional<HostAdvisory> advisory = detectAdvisory(out);
    // A message alone is not enough: with a non-zero exit code the run failed after speaking, and
    // the error is reported instead.
    if (result.exitCode == 0 && message) return HostTurn{.text = message, .sessionId = threadId, .advisory = advisory};
    const std::optional<QString> detail = errorDetail(out);
    const QString errorText = programErrorText(result.standardError);
    QStringList joined;
    if (detail) joined.push_back(*detail);
    joined += {errorText, out};
    const QString said = joined.join(u'\n');
    // Meant for the program's own sign-in. With a custom provider the same words point to the
    // provider's key, which is handled below and not by logging in.
    if (!owner.isCustomProvider() && matchesNotLoggedIn(said))
        return HostTurn{.sessionId = threadId, .failure = HostTurnFailure::notLoggedIn, .advisory = advisory};
    // Only the program's own error words: a command's output in the events may mention a 401.
    if (owner.isCustomProvider() &&
        codexRefusedKeyPattern().match(detail.value_or(QString()) + u'\n' + errorText).hasMatch()) {
        // The owner's own service turned the key away: said by the name the owner gave it, without
        // the service's answer and address.
        const AppLocalizations& texts = activeAppLocalizations();
        // An envKey that is missing or blank selects the wording without a variable name, so the
        // message does not point at an empty one.
        const QString provider = owner.providerDisplayName();
        const QString variable = owner.envKey.value_or(QString()).trimmed();
        return HostTurn{.sessionId = threadId,
                        .failure = HostTurnFailure::other,
                        .detail = variable.isEmpty() ? texts.localAgentFailureProviderKeyRefusedPlain(provider)
                                                     : texts.localAgentFailureProviderKeyRefused(provider, variable),
                        .advisory = advisory};
    }
    // The reason is an error the program gave for this turn: its error event, or, when it ended by
    // itself, its own words on stderr; never a warning. Otherwise how it ended: a program that was
    // killed said nothing about why.
    QString reason = detail ? codexFirstMeaningfulLine(*detail) : QString();
    if (reason.isEmpty() && !result.exitSignal) reason = codexFirstMeaningfulLine(errorText);
    if (reason.isEmpty()) reason = describeProcessEnd(result);
    return HostTurn{.sessionId = threadId,
                    .failure = HostTurnFailure::other,
                    .detail = reason.isEmpty() ? std::nullopt : std::optional<QString>(reason),
                    .advisory = advisory};
}

// Reads one output line while the program is still running and answers an activity for the start
// or end of a command. Lines of any other kind give none.
std::optional<HostActivity> CodexHost::activityFromLine(const QString& line) {
    const QStringView trimmed = QStringView(line).trimmed();
    if (!trimmed.startsWith(u'{')) return std::nullopt;
    const std::optional<Json> event = parseJsonObject(trimmed.toUtf8());
    if (!event) return std::nullopt;
    const Json* item = jsonObject(*event, "item");
    if (!item || jsonString(*item, "type") != QStringLiteral("command_execution")) return std::nullopt;
    // The id ties a command's end to its start, here and in run()'s set of open commands, so an
    // item without one is of no use.
    const std::optional<QString> id = nonEmptyCodexText(*item, "id");
    if (!id) return std::nullopt;
    const QString type = jsonString(*event, "type");
    if (type == QStringLiteral("item.started")) {
        const QString command = jsonString(*item, "command").trimmed();
        if (command.isEmpty()) return std::nullopt;
        return HostActivity{.id = *id, .phase = HostActivityPhase::started, .command = command};
    }
    if (type == QStringLiteral("item.completed")) {
        HostActivity done{.id = *id, .phase = HostActivityPhase::completed};
        // The code is taken when it is an integer: 0 clears isError and 1 sets it. When it is null
        // or absent, isError keeps its default.
        const auto code = item->find("exit_code");
        if (code != item->end() && code->is_number_integer()) done.isError = code->get<qint64>() != 0;
        return done;
    }
    return std::nullopt;
}

// Starts one child with the prepared environment and waits for it. Output lines are gathered and
// handed on as they arrive, the caller receives a way to cancel once the child runs, and
// onTreeGone is called after the run if nothing of the child's process tree is left.
QCoro::Task<ProcessRunResult> CodexHost::exec(QString program, QStringList arguments,
                                              std::chrono::milliseconds timeout, CodexExecOptions options) {
    auto capturing = m_options.proxyEnv->capture();
    const ProxyVariables proxyEnv = co_await std::move(capturing);
    ProcessLaunch launch{.program = std::move(program),
                     .arguments = std::move(arguments),
                     .workingDirectory = options.workdir,
                     .environment = buildChildEnv(m_options.appEnvironment, options.codexHome, options.keepEnvVar,
                                                  options.mcpToken, proxyEnv)};
    // Gathered here line by line, each closed with a newline, and put into the result after the
    // run. Shared because the line callback that writes to it is handed over to the process run.
    auto collected = std::make_shared<QString>();
    ChildProcess::LineCallback onLine = [collected, callback = std::move(options.onLine)](const QString& line) {
        *collected += line;
        *collected += u'\n';
        if (!callback) return;
        // An exception from the caller's callback stops here, so that it cannot break off the
        // reading of the output.
        try {
            callback(line);
        } catch (...) {
        }
    };
    ProcessRunOptions runOptions{.standardInput = std::move(options.standardInput),
                                 .onLine = std::move(onLine),
                                 .bounds = m_options.bounds.process};
    // The child and its tree's mark, kept to tell after the run whether anything of it is left.
    auto started = std::make_shared<std::pair<std::shared_ptr<ChildProcess>, QByteArray>>();
    // The mark is taken at the start, while the process id is sure to belong to this child, and
    // just when onTreeGone asks for it. onCancelable is moved into the closure, but onTreeGone
    // stays in `options`, where it is needed after the run.
    runOptions.onStarted = [publish = std::move(options.onCancelable), started,
                            keep = bool(options.onTreeGone)](std::weak_ptr<ChildProcess> child) {
        if (const std::shared_ptr<ChildProcess> running = child.lock(); running && keep)
            *started = {running, ChildProcessReaper::markOf(running->pid())};
        // The cancel function holds the child weakly, so a caller that keeps it for long does not
        // keep a finished child alive.
        if (publish) publish([child] { return stopChild(child); });
    };
    auto running = runProcess(std::move(launch), timeout, m_options.scheduler, std::move(runOptions));
    ProcessRunResult result = co_await std::move(running);
    result.standardOutput = *collected;
    // Empties the shared pair, so that the start callback's copy of it no longer holds the child;
    // the local one lasts until this coroutine ends.
    const auto [child, mark] = std::exchange(*started, {});
    // Without a mark the tree cannot be recognised, so nothing is said about its end.
    if (options.onTreeGone && child && !mark.isEmpty()) {
        bool gone = false;
        if (result.exitSignal || result.timedOut) {
            // Killed: its tree is being ended; the kill waits until nothing of it is left.
            auto ending = child->kill();
            gone = co_await std::move(ending);
        } else {
            // Ended by itself: what it left running goes on, and is not said to have ended.
            gone = processesOfTree(0, mark).isEmpty();
        }
        if (gone) options.onTreeGone();
    }
    co_return result;
}

// Carries out one turn. The home must be prepared before the isolation and the prompt skills are
// chosen, because both depend on whether there is one. A missing program or working folder is
// answered as a failed turn before anything is prepared.
QCoro::Task<HostTurn> CodexHost::run(HostRunRequest request) {
    auto resolving = resolveExecutable();
    const std::optional<QString> executable = co_await std::move(resolving);
    if (!executable) co_return HostTurn{.failure = HostTurnFailure::other, .detail = activeAppLocalizations().localAgentFailureProgramNotFound(displayName())};
    if (!QFileInfo(request.workdir).isDir()) {
        co_return HostTurn{.failure = HostTurnFailure::other,
                           .detail = QStringLiteral("directory not found: ") + request.workdir};
    }
    const CodexSkillSplit split = readSkills(request.workspaceDir);
    const CodexOwnerConfig owner = CodexOwnerConfig::read(m_options.appEnvironment);
    std::optional<QString> home;
    // For a custom provider `home` stays empty, so the child runs with the owner's own set-up. For
    // others an empty `home` means that ensure() failed, and the turn goes on with the user
    // configuration ignored.
    if (!owner.isCustomProvider()) {
        CodexControlledHome controlled(m_options.appEnvironment);
        auto ensuring = controlled.ensure(request.allowOwnerCapabilities, split.ostrelSkills);
        home = co_await std::move(ensuring);
    }
    const CodexIsolation isolation = resolveIsolation(owner, home);
    const std::optional<QString> keepEnvVar = keepEnvVarFor(owner);
    const QStringList promptSkills = promptSkillsFor(split, home);

    // Approvals are asked for through the app server, which needs the controlled home. If it
    // answers without a turn, the same request is carried out by `codex exec` below, without
    // approvals.
    if (request.onApproval && home && isolation != CodexIsolation::ignoreUserConfig) {
        auto server = std::make_shared<CodexAppServer>(*this, *home, *executable, keepEnvVar, promptSkills);
        auto serving = server->run(request);
        std::optional<HostTurn> served = co_await std::move(serving);
        if (served) co_return *served;
    }

    // With an empty codexHome, buildChildEnv() leaves the app's own CODEX_HOME setting as it is.
    // The skills come from the same promptSkills the app server was given.
    CodexExecOptions options{.workdir = request.workdir,
                             .standardInput = composeStdin(request.prompt, promptSkills, request.systemPrompt).toUtf8(),
                             .mcpToken = toolTokenFor(request.toolSurface),
                             .codexHome = home,
                             .keepEnvVar = keepEnvVar,
                             .onCancelable = request.onCancelable};
    if (HostActivityCallback onActivity = request.onActivity) {
        // Commands reported started and not yet ended: once nothing of the program's tree is left
        // they have ended too, though the program never said so (it was killed, or it left one
        // running past its yield and took it along when it ended).
        auto open = std::make_shared<QSet<QString>>();
        // Keeps the set in step before passing the activity on. It is shared with onTreeGone,
        // which needs to know what is still open once the run is over.
        options.onLine = [onActivity, open](const QString& line) {
            const std::optional<HostActivity> activity = activityFromLine(line);
            if (!activity) return;
            if (activity->phase == HostActivityPhase::started)
                open->insert(activity->id);
            else
                open->remove(activity->id);
            onActivity(*activity);
        };
        options.onTreeGone = [onActivity, open] {
            // The set is emptied before the callbacks run, so each open command is reported as
            // ended just once. isError is left at its default, as the program gave no exit code
            // for it.
            for (const QString& id : std::exchange(*open, {}))
                onActivity(HostActivity{.id = id, .phase = HostActivityPhase::completed});
        };
    }
    auto running = exec(*executable, execArgsFor(owner, isolation, request), request.timeout, std::move(options));
    const ProcessRunResult result = co_await std::move(running);
    co_return classifyRun(owner, result);
}

}  // namespace ostrel
