/*
 * Drives the Claude Code command line as a child process and turns what it prints into a turn
 * result, a probe result or a list of activities. A turn finds the program, writes a tool-server
 * configuration file when there are tools to offer, and feeds each stdout line to both a digest
 * and the activity parser; once the child has ended, stderr joins the digest and the classifier
 * judges it with the exit state. A probe uses the same runner and goes from finding the program,
 * through its version and sign-in status, to one real prompt, ending at the first stage that rules
 * the program out. The executable path is the one thing remembered between calls, so parsing and
 * classification can run on text alone.
 */
#include "app/core/services/local_agent/claude_code_host.h"

#include "app/core/services/local_agent/host_executable_store.h"
#include "app/core/utils/secure_random.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/time/scheduler.h"
#include "app/l10n/app_localizations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace ostrel {

namespace {

// Entries must be upper case: buildChildEnv compares them with the upper-cased variable name, so
// "anthropic_api_key" is dropped as well.
const QStringList kClaudeStrippedVariables = {
    QStringLiteral("CLAUDECODE"),           QStringLiteral("CLAUDE_CODE_ENTRYPOINT"),
    QStringLiteral("CLAUDE_CODE_SSE_PORT"), QStringLiteral("CLAUDE_CODE_SESSION_ID"),
    QStringLiteral("CLAUDE_CODE_ACTION"),   QStringLiteral("ANTHROPIC_API_KEY"),
    QStringLiteral("ANTHROPIC_AUTH_TOKEN"), QStringLiteral("ANTHROPIC_BASE_URL")};

// The optional groups let both "OAuth token expired" and "oauth access token has expired" match,
// and the word boundaries keep "unauthorized" from matching inside a longer word. The match may
// sit anywhere in the text.
const QRegularExpression& claudeLoggedOutPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("not logged in|please run /login|run /login|invalid api key|oauth (?:access )?token "
                       "(?:has )?expired|re-authenticate to continue|authentication_error|authentication_failed|"
                       "\\bunauthorized\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Looks at the text without parsing it, so it recognises only the compact spelling, with no space
// after the colon. The caller must trim first, because the brace has to be the first character.
bool isClaudeInitLine(QStringView trimmed) {
    return trimmed.startsWith(u'{') && trimmed.contains(QLatin1String(R"("subtype":"init")"));
}

// The limit counts UTF-16 units: 300 pass unchanged, while 301 become the first 300 plus an
// ellipsis, so the result has at most 301.
QString cutClaudeDetail(const QString& line) {
    if (line.size() <= 300) return line;
    return line.left(300) + QChar(0x2026);
}

// The brace test spares plain lines the UTF-8 conversion and the parse. The argument must already
// be trimmed, or an indented object would be taken for plain text.
std::optional<Json> claudeObjectLine(QStringView trimmed) {
    if (!trimmed.startsWith(u'{')) return std::nullopt;
    return parseJsonObject(trimmed.toUtf8());
}

/// Keeps the first meaningful line of one stream that is not a JSON record: a program's own words,
/// never its event stream (which carries the working folder, the session and the tool list).
void noteClaudePlainLine(QStringView trimmed, std::optional<QString>& first) {
    // The bracket test goes by the first character alone, so a plain line such as "[warn] x" is
    // passed over too.
    if (trimmed.isEmpty() || first || trimmed.startsWith(u'{') || trimmed.startsWith(u'[')) return;
    first = trimmed.toString();
}

/// Keeps the first meaningful line (and the first start-up record) of one stream.
void noteClaudeFirstLines(QStringView trimmed, std::optional<QString>& first, std::optional<QString>& firstInit) {
    // Once a meaningful line is held, later start-up records are ignored; they serve only as a
    // fallback when no other line exists.
    if (trimmed.isEmpty() || first) return;
    if (isClaudeInitLine(trimmed)) {
        if (!firstInit) firstInit = trimmed.toString();
        return;
    }
    first = trimmed.toString();
}

// Builds the label shown for a tool call. A "command" input wins; otherwise the first non-empty
// key in the loop's order follows the tool name, so file_path "/a/b" on Read gives "Read /a/b",
// and a call with both "path" and "pattern" shows the path.
QString claudeActivityCommand(const QString& name, const Json& input) {
    const QString command = jsonString(input, "command");
    if (!command.isEmpty()) return command;
    if (name == QStringLiteral("Bash")) return name;
    for (const char* key : {"file_path", "notebook_path", "path", "pattern", "url"}) {
        const QString value = jsonString(input, key);
        if (!value.isEmpty()) return name + u' ' + value;
    }
    return name;
}

/// Removes the turn's tool-server configuration file however the turn ends.
struct ClaudeMcpConfigFile {
    // Stays empty until the file has been written, so a turn without tools removes nothing. Keep a
    // single instance: a copy would delete the file as soon as the first of the two is destroyed.
    QString path;
    ~ClaudeMcpConfigFile() {
        if (!path.isEmpty()) QFile::remove(path);
    }
};

}  // namespace

/// Instead of the whole output (tool results can run to megabytes), a turn keeps only what its
/// classification reads.
class ClaudeOutputDigest {
public:
    /// Raw standard output is kept up to this size, for output that is one (pretty) JSON object.
    static constexpr qsizetype kRawKeepChars = 256 * 1024;

    // Lines must arrive in output order and without their line end, because the first plain line
    // and the last result record are what count.
    void addStdoutLine(const QString& line);
    /// The same, with the line's JSON object already parsed (none when it is not one).
    void addStdoutLine(const QString& line, const std::optional<Json>& object);
    // Replaces whatever an earlier call kept of stderr and leaves the stdout side alone. It takes
    // the whole text at once, so it belongs after the child has ended.
    void setStderr(const QString& text);

    /// The result record: the whole output when it is one object, else the last "result" line,
    /// else the last object line without a type.
    std::optional<Json> record() const;
    bool matchesLoggedOut() const { return m_stdoutLoggedOut || m_stderrLoggedOut; }
    /// The first meaningful line of stdout + "\n" + stderr.
    QString firstMeaningfulLine() const;
    /// The first line that is not a JSON record, of stderr, else of stdout; empty when none.
    QString firstPlainLine() const;

private:
    // A later "result" record overwrites an earlier one.
    std::optional<Json> m_lastResult;
    std::optional<Json> m_lastUntyped;
    // Every stdout line so far, each followed by a newline, or empty once the size limit was
    // passed.
    QString m_raw;
    // Turns false once and stays so. It tells "nothing printed yet" from "too much to keep", so
    // that a tail of the output is never parsed as if it were the whole.
    bool m_rawComplete = true;
    // May be a JSON record other than the start-up one; m_stdoutFirstPlain is the counterpart that
    // excludes those.
    std::optional<QString> m_stdoutFirst;
    std::optional<QString> m_stdoutFirstInit;
    std::optional<QString> m_stderrFirst;
    std::optional<QString> m_stderrFirstInit;
    std::optional<QString> m_stdoutFirstPlain;
    std::optional<QString> m_stderrFirstPlain;
    // Stays set once any stdout line has matched, whereas the stderr flag is worked out anew by
    // each setStderr call.
    bool m_stdoutLoggedOut = false;
    bool m_stderrLoggedOut = false;
};

void ClaudeOutputDigest::addStdoutLine(const QString& line) {
    addStdoutLine(line, claudeObjectLine(QStringView(line).trimmed()));
}

// `object` must be the parse of this same line. The streaming caller passes in the object it also
// gives to the activity parser, so each line is parsed only once.
void ClaudeOutputDigest::addStdoutLine(const QString& line, const std::optional<Json>& object) {
    if (m_rawComplete) {
        // The extra 1 is the newline. With the limit at 262,144 and 262,140 characters held, a
        // line of 3 still fits exactly, while a line of 4 ends the raw copy.
        if (m_raw.size() + line.size() + 1 > kRawKeepChars) {
            m_rawComplete = false;
            // A cut-off beginning could not be parsed as one object, so the text is dropped rather
            // than kept up to the limit.
            m_raw.clear();
        } else {
            m_raw += line;
            m_raw += u'\n';
        }
    }
    const QStringView trimmed = QStringView(line).trimmed();
    noteClaudeFirstLines(trimmed, m_stdoutFirst, m_stdoutFirstInit);
    noteClaudePlainLine(trimmed, m_stdoutFirstPlain);
    // Testing the flag first skips the pattern search for the rest of the output after one match.
    if (!m_stdoutLoggedOut && claudeLoggedOutPattern().match(line).hasMatch()) m_stdoutLoggedOut = true;
    if (!object) return;
    const auto type = object->find("type");
    // Checks that the type is a string before reading it as one. A record whose type is a number,
    // or another word such as "assistant", goes through neither branch and is not remembered.
    if (type != object->end() && type->is_string() && type->get<std::string>() == "result") {
        m_lastResult = object;
    } else if (type == object->end() || type->is_null()) {
        m_lastUntyped = object;
    }
}

// The loop may stop early, once both first lines are known, but the sign-in pattern is still
// searched over the whole text, so a message further down counts.
void ClaudeOutputDigest::setStderr(const QString& text) {
    m_stderrFirst.reset();
    m_stderrFirstInit.reset();
    m_stderrFirstPlain.reset();
    for (const QStringView line : QStringView(text).split(u'\n')) {
        noteClaudeFirstLines(line.trimmed(), m_stderrFirst, m_stderrFirstInit);
        noteClaudePlainLine(line.trimmed(), m_stderrFirstPlain);
        if (m_stderrFirst && m_stderrFirstPlain) break;
    }
    m_stderrLoggedOut = claudeLoggedOutPattern().match(text).hasMatch();
}

// The whole text is tried first because a pretty-printed object spans several lines, none of which
// parses alone. A stream of several records is not one object, so it falls through to the records
// kept line by line. Without any usable object the result is empty.
std::optional<Json> ClaudeOutputDigest::record() const {
    if (m_rawComplete) {
        const QString whole = m_raw.trimmed();
        if (whole.startsWith(u'{'))
            if (std::optional<Json> object = parseJsonObject(whole.toUtf8())) return object;
    }
    if (m_lastResult) return m_lastResult;
    return m_lastUntyped;
}

// Any ordinary line of either stream beats a start-up record, and within each group stdout comes
// before stderr.
QString ClaudeOutputDigest::firstMeaningfulLine() const {
    if (m_stdoutFirst) return cutClaudeDetail(*m_stdoutFirst);
    if (m_stderrFirst) return cutClaudeDetail(*m_stderrFirst);
    if (m_stdoutFirstInit) return cutClaudeDetail(*m_stdoutFirstInit);
    if (m_stderrFirstInit) return cutClaudeDetail(*m_stderrFirstInit);
    return {};
}

// Here stderr comes first, the reverse of firstMeaningfulLine, since stdout of a turn is mostly
// event records and a complaint in words tends to arrive on stderr.
QString ClaudeOutputDigest::firstPlainLine() const {
    if (m_stderrFirstPlain) return cutClaudeDetail(*m_stderrFirstPlain);
    if (m_stdoutFirstPlain) return cutClaudeDetail(*m_stdoutFirstPlain);
    return {};
}

ClaudeCodeHost::ClaudeCodeHost(Options options) : m_options(std::move(options)) {}

std::optional<QString> ClaudeCodeHost::installUrl() const {
    return QStringLiteral("https://docs.claude.com/en/docs/claude-code/setup");
}

// A start-up record followed by "Hello" gives "Hello"; the record alone gives the record, and
// blank text gives an empty string.
QString ClaudeCodeHost::claudeFirstMeaningfulLine(const QString& text) {
    std::optional<QString> first;
    std::optional<QString> firstInit;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        noteClaudeFirstLines(line.trimmed(), first, firstInit);
        if (first) break;
    }
    return cutClaudeDetail(first.value_or(firstInit.value_or(QString())));
}

// An explicit boolean "loggedIn" settles the matter whatever the wording around it; only when it
// is missing or not a boolean does the pattern decide. Going through the digest lets the status
// object be on one line, possibly among other lines, or spread over several as the whole text.
bool ClaudeCodeHost::isLoggedOut(const QString& text) {
    ClaudeOutputDigest digest;
    for (const QStringView line : QStringView(text).split(u'\n')) digest.addStdoutLine(line.toString());
    if (const std::optional<Json> record = digest.record()) {
        const auto loggedIn = record->find("loggedIn");
        if (loggedIn != record->end() && loggedIn->is_boolean()) return !loggedIn->get<bool>();
    }
    return claudeLoggedOutPattern().match(text).hasMatch();
}

// Takes the first dotted number, so "2.1.34 (Claude Code)" gives "2.1.34". A lone "2" does not
// match, and text without a dotted number falls back to its first meaningful line.
QString ClaudeCodeHost::extractVersion(const QString& text) {
    static const QRegularExpression version(QStringLiteral("\\d+(?:\\.\\d+)+"));
    const QRegularExpressionMatch match = version.match(text);
    if (match.hasMatch()) return match.captured(0);
    return claudeFirstMeaningfulLine(text);
}

// Copies the parent's variables first and fills gaps afterwards, which is what gives the parent's
// own USER, LOGNAME and proxy settings priority. Moving the proxy loop ahead of the copy would
// reverse that.
QProcessEnvironment ClaudeCodeHost::buildChildEnv(const QProcessEnvironment& parent, const ProxyVariables& proxyEnv,
                                                  std::optional<std::chrono::milliseconds> toolTimeout) {
    QProcessEnvironment env;
    for (const QString& name : parent.keys())
        if (!kClaudeStrippedVariables.contains(name.toUpper())) env.insert(name, parent.value(name));
    // The value is a plain count of milliseconds, so 30 seconds becomes "30000". It replaces a
    // value copied from the parent.
    if (toolTimeout) env.insert(QStringLiteral("MCP_TOOL_TIMEOUT"), QString::number(toolTimeout->count()));

    QStringList path;
    // Dropping empty parts matters because an empty PATH entry means the current folder, and
    // because a missing PATH must not turn into one.
    const QStringList existing = env.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts);
    // A folder already listed keeps its place: "/usr/bin:/usr/local/bin" becomes
    // "/opt/homebrew/bin:/usr/bin:/usr/local/bin".
    for (const QString& first : {QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin")})
        if (!existing.contains(first)) path.push_back(first);
    path += existing;
    env.insert(QStringLiteral("PATH"), path.join(u':'));

    // The name is taken from the last part of HOME, so "/home/ada" gives "ada". Without HOME, USER
    // is set but empty, and LOGNAME is then left out.
    if (!env.contains(QStringLiteral("USER"))) {
        const QStringList segments = env.value(QStringLiteral("HOME")).split(u'/', Qt::SkipEmptyParts);
        env.insert(QStringLiteral("USER"), segments.isEmpty() ? QString() : segments.last());
    }
    const QString user = env.value(QStringLiteral("USER"));
    if (!user.isEmpty() && !env.contains(QStringLiteral("LOGNAME"))) env.insert(QStringLiteral("LOGNAME"), user);

    for (auto it = proxyEnv.cbegin(); it != proxyEnv.cend(); ++it)
        if (!env.contains(it.key())) env.insert(it.key(), it.value());
    return env;
}

// The result holds the bearer token, so it must go only to a file that the owner alone can read.
// The server's key has to equal the name used in the "mcp__" prefixes of toolSurfaceArgs, or the
// allowed tools would not refer to this server.
QByteArray ClaudeCodeHost::mcpConfigJson(const HostToolSurface& surface) {
    Json server = Json::object();
    server["type"] = "http";
    server["url"] = surface.url.toString();
    server["headers"] = Json::object({{"Authorization", QString(QStringLiteral("Bearer ") + surface.token).toStdString()}});
    Json servers = Json::object();
    servers[surface.serverName.toStdString()] = std::move(server);
    return dumpJson(Json::object({{"mcpServers", std::move(servers)}}));
}

// Returns nothing under the same condition that makes run skip writing the file, so --mcp-config
// is not given an empty path; change both conditions together. Tool names are qualified by server:
// tool "save" on server "ostrel" becomes "mcp__ostrel__save".
QStringList ClaudeCodeHost::toolSurfaceArgs(const std::optional<HostToolSurface>& surface,
                                            bool allowOwnerCapabilities, const QString& mcpConfigPath) {
    if (!surface || surface->allowedTools.isEmpty()) return {};
    QStringList allowed;
    for (const QString& tool : surface->allowedTools)
        allowed.push_back(QStringLiteral("mcp__") + surface->serverName + QStringLiteral("__") + tool);
    // Names a server without a tool part, which covers all of that server's tools.
    if (allowOwnerCapabilities) allowed.push_back(QStringLiteral("mcp__claude-in-chrome"));
    QStringList args = {QStringLiteral("--mcp-config"), mcpConfigPath, QStringLiteral("--strict-mcp-config"),
                        QStringLiteral("--allowedTools"), allowed.join(u',')};
    if (!surface->permissionTool.isEmpty()) {
        args += {QStringLiteral("--permission-prompt-tool"),
                 QStringLiteral("mcp__") + surface->serverName + QStringLiteral("__") + surface->permissionTool};
    }
    return args;
}

// The prompt is not among these arguments, because run sends it on standard input. In print mode
// the stream-json format needs --verbose, and the line-by-line parsing depends on that format.
// Optional values are left out when empty, so that no flag is followed by an empty argument.
QStringList ClaudeCodeHost::runArgs(const HostRunRequest& request, const QString& mcpConfigPath) {
    QStringList args = {QStringLiteral("-p"),
                        QStringLiteral("--output-format"),
                        QStringLiteral("stream-json"),
                        QStringLiteral("--verbose"),
                        QStringLiteral("--permission-mode"),
                        QStringLiteral("acceptEdits"),
                        QStringLiteral("--setting-sources"),
                        QStringLiteral("project")};
    if (request.allowOwnerCapabilities) args.push_back(QStringLiteral("--chrome"));
    if (request.model && !request.model->isEmpty()) args += {QStringLiteral("--model"), *request.model};
    if (request.effort && !request.effort->isEmpty()) args += {QStringLiteral("--effort"), *request.effort};
    if (request.resumeSessionId) args += {QStringLiteral("--resume"), *request.resumeSessionId};
    if (request.systemPrompt && !request.systemPrompt->isEmpty())
        args += {QStringLiteral("--append-system-prompt"), *request.systemPrompt};
    if (!request.workspaceDir.isEmpty()) args += {QStringLiteral("--plugin-dir"), request.workspaceDir};
    args += toolSurfaceArgs(request.toolSurface, request.allowOwnerCapabilities, mcpConfigPath);
    QStringList folders;
    // Grants the folder that contains each path, once: "/a/x.png", "/a/y.png" and "/b/z.txt" give
    // "/a" and "/b". The folder comes from the path's text, without looking at the disk.
    for (const QString& path : request.readablePaths) {
        const QString folder = QFileInfo(path).path();
        if (!folders.contains(folder)) folders.push_back(folder);
    }
    for (const QString& folder : folders) args += {QStringLiteral("--add-dir"), folder};
    return args;
}

QList<HostActivity> ClaudeCodeHost::parseActivityLine(const QString& line, QSet<QString>& pendingTasks,
                                                      const std::optional<QString>& serverName) {
    const std::optional<Json> event = claudeObjectLine(QStringView(line).trimmed());
    if (!event) return {};
    return parseActivityObject(*event, pendingTasks, serverName);
}

// Works line by line, with `pendingTasks` as the only memory. Use one set per turn and pass the
// events in output order, or a background task's completion would be reported at the wrong time.
QList<HostActivity> ClaudeCodeHost::parseActivityObject(const Json& event, QSet<QString>& pendingTasks,
                                                        const std::optional<QString>& serverName) {
    QList<HostActivity> activities;
    const QString type = jsonString(event, "type");
    // Follows background tasks. For a call "t1", task_started puts the id in the set, the later
    // tool_result for "t1" is held back, and a task_notification with a final status removes it
    // and reports the completion. Any other status leaves the task pending.
    if (type == QStringLiteral("system")) {
        const QString taskId = jsonString(event, "tool_use_id");
        if (taskId.isEmpty()) return activities;
        const QString subtype = jsonString(event, "subtype");
        if (subtype == QStringLiteral("task_started")) {
            pendingTasks.insert(taskId);
        } else if (subtype == QStringLiteral("task_notification")) {
            static const QStringList ended = {QStringLiteral("stopped"), QStringLiteral("completed"),
                                              QStringLiteral("failed"), QStringLiteral("killed")};
            if (ended.contains(jsonString(event, "status"))) {
                pendingTasks.remove(taskId);
                activities.push_back(HostActivity{.id = taskId, .phase = HostActivityPhase::completed});
            }
        }
        return activities;
    }
    if (type != QStringLiteral("assistant") && type != QStringLiteral("user")) return activities;
    const Json* message = jsonObject(event, "message");
    const Json* content = message ? jsonArray(*message, "content") : nullptr;
    if (!content) return activities;
    const QString ownPrefix = serverName ? QStringLiteral("mcp__") + *serverName + QStringLiteral("__") : QString();
    for (const Json& block : *content) {
        if (!block.is_object()) continue;
        // A tool_use block carries its own "id" and a tool_result refers to it through
        // "tool_use_id". Reading either gives both activities the same id, which is how a start
        // and its completion are paired.
        QString id = jsonString(block, "id");
        if (id.isEmpty()) id = jsonString(block, "tool_use_id");
        if (id.isEmpty()) continue;
        const QString blockType = jsonString(block, "type");
        if (blockType == QStringLiteral("tool_use")) {
            const QString name = jsonString(block, "name");
            if (name.isEmpty()) continue;
            // Without a server name the prefix is empty and every name starts with an empty
            // string, so the first test is what keeps all calls from being skipped.
            if (serverName && name.startsWith(ownPrefix)) continue;
            const Json* input = jsonObject(block, "input");
            activities.push_back(HostActivity{.id = id,
                                              .phase = HostActivityPhase::started,
                                              .command = claudeActivityCommand(name, input ? *input : Json::object()),
                                              .kind = name});
        } else if (blockType == QStringLiteral("tool_result")) {
            // The result of a call that went to the background says only that it was launched, so
            // the completion waits for the notification.
            if (pendingTasks.contains(id)) continue;
            HostActivity done{.id = id, .phase = HostActivityPhase::completed};
            const auto isError = block.find("is_error");
            if (isError != block.end() && isError->is_boolean()) done.isError = isError->get<bool>();
            activities.push_back(std::move(done));
        }
    }
    return activities;
}

// For runs whose stdout was collected whole: replays it through a digest so that both ways of
// running share one set of rules.
HostTurn ClaudeCodeHost::classifyRun(const ProcessRunResult& result) {
    ClaudeOutputDigest digest;
    for (const QStringView line : QStringView(result.standardOutput).split(u'\n')) digest.addStdoutLine(line.toString());
    digest.setStderr(result.standardError);
    return classifyRun(result, digest);
}

// The order of the checks is the rule: timeout, runner error, sign-in, success, and then
// everything else as a plain failure. From the sign-in check onward the session id is returned
// even on failure.
HostTurn ClaudeCodeHost::classifyRun(const ProcessRunResult& result, const ClaudeOutputDigest& digest) {
    if (result.timedOut) return kHostTurnTimedOut;
    if (result.error) return HostTurn{.failure = HostTurnFailure::other, .detail = result.error};
    const std::optional<Json> record = digest.record();
    const std::optional<QString> sessionId = record ? jsonOptString(*record, "session_id") : std::nullopt;
    if (digest.matchesLoggedOut()) return HostTurn{.sessionId = sessionId, .failure = HostTurnFailure::notLoggedIn};
    // All three conditions are needed. Exit code 0 without a record is a failure, and so is a
    // record marked "is_error" despite exit code 0.
    if (result.exitCode == 0 && record && !jsonBool(*record, "is_error")) {
        return HostTurn{.text = jsonOptString(*record, "result").value_or(QString()), .sessionId = sessionId};
    }
    // The reason is the program's own: its result's error, its words on stderr, or how it ended.
    const QString recordResult = record ? jsonString(*record, "result") : QString();
    QString detail = !recordResult.isEmpty() ? claudeFirstMeaningfulLine(recordResult) : digest.firstPlainLine();
    // Covers a child that failed without a word of its own; if this is empty too, the detail stays
    // unset instead of becoming an empty string.
    if (detail.isEmpty()) detail = describeProcessEnd(result);
    return HostTurn{.sessionId = sessionId,
                    .failure = HostTurnFailure::other,
                    .detail = detail.isEmpty() ? std::nullopt : std::optional<QString>(detail)};
}

HostTurn ClaudeCodeHost::classifyTurnOutput(int exitCode, const QString& stderrText, const QString& stdoutText) {
    ProcessRunResult result;
    result.exitCode = exitCode;
    result.standardError = stderrText;
    result.standardOutput = stdoutText;
    return classifyRun(result);
}

// Both streams together are searched for sign-in wording and used for the message, but the record
// is read from stdout alone, since stderr text mixed in would keep a pretty-printed object from
// parsing.
HostProbe ClaudeCodeHost::classifyProbeTrial(const ProcessRunResult& result, const QString& version) {
    if (result.error) return HostProbe{.state = HostProbeState::failed, .version = version, .detail = result.error};
    if (result.timedOut) {
        // The text states the default trial limit as a fixed number, so it has to be changed along
        // with ClaudeCodeBounds::trial.
        return HostProbe{
            .state = HostProbeState::failed, .version = version, .detail = QStringLiteral("claude -p: timed out after 60s")};
    }
    const QString combined = result.combined();
    if (claudeLoggedOutPattern().match(combined).hasMatch()) {
        return HostProbe{
            .state = HostProbeState::needsLogin, .version = version, .detail = claudeFirstMeaningfulLine(combined)};
    }
    ClaudeOutputDigest digest;
    for (const QStringView line : QStringView(result.standardOutput).split(u'\n')) digest.addStdoutLine(line.toString());
    const std::optional<Json> record = digest.record();
    if (result.exitCode == 0 && record && !jsonBool(*record, "is_error"))
        return HostProbe{.state = HostProbeState::ready, .version = version};
    // The record's own message, not the record: its JSON carries the working folder and more.
    const QString recordResult = record ? jsonString(*record, "result") : QString();
    return HostProbe{.state = HostProbeState::failed,
                     .version = version,
                     .detail = claudeFirstMeaningfulLine(recordResult.isEmpty() ? combined : recordResult)};
}

// Tries the remembered path, then the usual install places in order, then a lookup through PATH
// and the login shell. The remembered path is tested again on each call, so a program that was
// moved or removed leads to a new search. A miss is not remembered, which lets a fresh install be
// found by the next call.
QCoro::Task<std::optional<QString>> ClaudeCodeHost::resolveExecutable() {
    const std::shared_ptr<std::optional<QString>> cache = m_cachedExecutable;
    if (*cache && isExecutableFile(**cache)) co_return std::optional<QString>(*cache);  // QCoro moves from an lvalue given to co_return: give it a copy
    cache->reset();
    QStringList candidates = {QStringLiteral("/opt/homebrew/bin/claude"), QStringLiteral("/usr/local/bin/claude")};
    const QString home = m_options.appEnvironment.value(QStringLiteral("HOME"));
    // With HOME missing, the joined paths would begin at the root, as in "/.local/bin/claude".
    if (!home.isEmpty()) {
        candidates += {home + QStringLiteral("/.local/bin/claude"), home + QStringLiteral("/.claude/local/claude"),
                       home + QStringLiteral("/.bun/bin/claude")};
    }
    candidates.push_back(QStringLiteral("/usr/bin/claude"));
    for (const QString& candidate : candidates) {
        if (isExecutableFile(candidate)) {
            *cache = candidate;
            co_return candidate;
        }
    }
    // The lookup runs through exec and so gets the same child environment as a turn. It captures
    // this object, which must outlive the search.
    HostLookupRun lookup = [this](QString program, QStringList arguments, std::chrono::milliseconds bound) {
        return exec(std::move(program), std::move(arguments), bound, {});
    };
    auto looking = lookupProgramOnPath(QStringLiteral("claude"), m_options.appEnvironment.value(QStringLiteral("SHELL")),
                                       std::move(lookup), m_options.bounds.which, m_options.bounds.loginShell);
    const std::optional<QString> found = co_await std::move(looking);
    if (found) *cache = found;
    co_return found;
}

// The parameters are taken by value because the coroutine suspends for the proxy capture before it
// uses them, and references could dangle by then. The host itself must also live until the task
// ends, as its options are read after that suspension.
QCoro::Task<ProcessRunResult> ClaudeCodeHost::exec(QString program, QStringList arguments,
                                                   std::chrono::milliseconds timeout, ExecOptions options) {
    auto capturing = m_options.proxyEnv->capture();
    const ProxyVariables proxyEnv = co_await std::move(capturing);
    ProcessLaunch launch{.program = std::move(program),
                     .arguments = std::move(arguments),
                     .workingDirectory = options.workdir,
                     .environment = buildChildEnv(m_options.appEnvironment, proxyEnv, options.toolTimeout)};
    ProcessRunOptions runOptions{.standardInput = std::move(options.standardInput), .bounds = m_options.bounds.process};
    if (options.onLine) {
        // A throwing line handler must not end the read of the lines after it.
        runOptions.onLine = [callback = std::move(options.onLine)](const QString& line) {
            try {
                callback(line);
            } catch (...) {
            }
        };
    }
    if (options.onCancelable) {
        // Holds the child weakly, so a cancel hook that the caller keeps after the turn does not
        // keep the child object alive.
        runOptions.onStarted = [publish = std::move(options.onCancelable)](std::weak_ptr<ChildProcess> child) {
            publish([child] { return stopChild(child); });
        };
    }
    auto running = runProcess(std::move(launch), timeout, m_options.scheduler, std::move(runOptions));
    co_return co_await std::move(running);
}

// Everything that can fail without a child is checked first, so a missing program, folder or
// configuration file gets its own message rather than a launch error.
QCoro::Task<HostTurn> ClaudeCodeHost::run(HostRunRequest request) {
    auto resolving = resolveExecutable();
    const std::optional<QString> executable = co_await std::move(resolving);
    if (!executable)
        co_return HostTurn{.failure = HostTurnFailure::other, .detail = activeAppLocalizations().localAgentFailureProgramNotFound(displayName())};
    if (!QFileInfo(request.workdir).isDir()) {
        co_return HostTurn{.failure = HostTurnFailure::other,
                           .detail = QStringLiteral("directory not found: ") + request.workdir};
    }

    // Must stay in this scope until the child has ended. The child is given only the path, so an
    // earlier destruction could remove the file before it is read.
    ClaudeMcpConfigFile configFile;
    if (request.toolSurface && !request.toolSurface->allowedTools.isEmpty()) {
        const QString folder = AppPaths::privateTempSubdir(QStringLiteral("claude_mcp"));
        // The 12 random bytes become 24 hex digits, which keeps turns running at the same time
        // from using each other's file.
        const QString path =
            folder + QStringLiteral("/mcp-") + QString::fromLatin1(secureRandomBytes(12).toHex()) + QStringLiteral(".json");
        QString error;
        // The folder is tested first, so an empty one never leads to a write at the root; the
        // message then ends after the colon. Mode 0600 keeps the token in the file from other
        // users.
        if (folder.isEmpty() || !writeFileAtomically(path, mcpConfigJson(*request.toolSurface), &error, 0600)) {
            co_return HostTurn{.failure = HostTurnFailure::other,
                               .detail = QStringLiteral("cannot write the tool configuration: ") + error};
        }
        configFile.path = path;
    }

    // The digest and the pending tasks outlive every line callback: the child is done with them
    // before this frame ends.
    auto digest = std::make_shared<ClaudeOutputDigest>();
    auto pendingTasks = std::make_shared<QSet<QString>>();
    const std::optional<QString> serverName =
        request.toolSurface ? std::optional<QString>(QStringLiteral("ostrel")) : std::nullopt;
    HostActivityCallback onActivity = request.onActivity;
    // The prompt goes through standard input, which keeps it off the command line that other local
    // users can read.
    ExecOptions options{.workdir = request.workdir,
                        .standardInput = request.prompt.toUtf8(),
                        .onCancelable = request.onCancelable,
                        .onLine = [digest, pendingTasks, serverName, onActivity](const QString& line) {
                            const std::optional<Json> event = claudeObjectLine(QStringView(line).trimmed());
                            // Comes before the activity callback on purpose: exec swallows an
                            // exception from the line handler, and this way the digest already has
                            // the line if the callback throws.
                            digest->addStdoutLine(line, event);
                            if (!onActivity || !event) return;
                            for (const HostActivity& activity : parseActivityObject(*event, *pendingTasks, serverName))
                                onActivity(activity);
                        }};
    if (request.toolSurface) options.toolTimeout = request.toolSurface->toolTimeout;
    auto running = exec(*executable, runArgs(request, configFile.path), request.timeout, std::move(options));
    const ProcessRunResult result = co_await std::move(running);
    // The line handler sees only stdout, so this has to happen before classification; otherwise a
    // sign-in message or error on stderr would go unnoticed.
    digest->setStderr(result.standardError);
    co_return classifyRun(result, *digest);
}

QCoro::Task<HostProbe> ClaudeCodeHost::probe() {
    auto probing = probeStaged([](const QString&) {});
    co_return co_await std::move(probing);
}

// `onVersion` is called only after the version and sign-in checks have passed and before the slow
// trial, so a caller can show the version while the trial runs. An empty function is allowed.
QCoro::Task<HostProbe> ClaudeCodeHost::probeStaged(std::function<void(const QString&)> onVersion) {
    auto resolving = resolveExecutable();
    const std::optional<QString> executable = co_await std::move(resolving);
    if (!executable) co_return kHostProbeNotInstalled;

    // Both checks start before either is awaited, so they run at the same time.
    auto versionRun = exec(*executable, {QStringLiteral("--version")}, m_options.bounds.version, {});
    auto statusRun = exec(*executable, {QStringLiteral("auth"), QStringLiteral("status")}, m_options.bounds.authStatus, {});
    const ProcessRunResult versionResult = co_await std::move(versionRun);
    // Both results are awaited before either is judged. At the default limits of 15 and 10
    // seconds, the overlapping children take up to about 15 seconds rather than 25.
    const ProcessRunResult statusResult = co_await std::move(statusRun);

    if (versionResult.timedOut)
        co_return HostProbe{.state = HostProbeState::failed, .detail = QStringLiteral("claude --version: timed out")};
    if (versionResult.error) {
        co_return HostProbe{.state = HostProbeState::failed,
                            .detail = QStringLiteral("claude --version: ") + *versionResult.error};
    }
    if (versionResult.exitCode != 0) {
        const QString combined = versionResult.combined();
        const QString line = claudeFirstMeaningfulLine(combined);
        if (claudeLoggedOutPattern().match(combined).hasMatch())
            co_return HostProbe{.state = HostProbeState::needsLogin, .detail = line};
        co_return HostProbe{.state = HostProbeState::failed,
                            .detail = QStringLiteral("claude --version (exit %1): ").arg(versionResult.exitCode) + line};
    }
    const QString version = extractVersion(versionResult.standardOutput);
    const QString statusText = statusResult.combined();
    // Only the text of the status check is used, not its exit code, timeout or error. A status run
    // that printed nothing therefore does not stop the probe, and the trial decides.
    if (isLoggedOut(statusText)) {
        co_return HostProbe{
            .state = HostProbeState::needsLogin, .version = version, .detail = claudeFirstMeaningfulLine(statusText)};
    }
    if (onVersion) onVersion(version);
    auto trying = trialRoundTrip(*executable, version);
    co_return co_await std::move(trying);
}

// Sends one short prompt to see whether the program really answers. The reply's wording is not
// compared with "ok": exit code 0 and a record without "is_error" are enough. The temporary folder
// is the child's working folder and is removed when this frame ends, after the child has finished.
QCoro::Task<HostProbe> ClaudeCodeHost::trialRoundTrip(QString executable, QString version) {
    // A fresh folder inside the app's private temporary folder: a fixed name in a folder every
    // user can write would let another user plant project settings whose hooks run as the owner.
    const QString parent = AppPaths::privateTempDir();
    QTemporaryDir folder(parent + QStringLiteral("/claude-probe-XXXXXX"));
    if (parent.isEmpty() || !folder.isValid()) {
        co_return HostProbe{.state = HostProbeState::failed,
                            .version = version,
                            .detail = QStringLiteral("cannot create the trial folder: ") + folder.errorString()};
    }
    ExecOptions options{.workdir = folder.path(), .standardInput = QByteArrayLiteral("reply with exactly: ok")};
    // The "json" format prints a single result object instead of a stream, which the digest can
    // read even if it spans several lines.
    auto running = exec(std::move(executable),
                        {QStringLiteral("-p"), QStringLiteral("--model"), QStringLiteral("haiku"),
                         QStringLiteral("--output-format"), QStringLiteral("json"), QStringLiteral("--setting-sources"),
                         QStringLiteral("project")},
                        m_options.bounds.trial, std::move(options));
    const ProcessRunResult result = co_await std::move(running);
    co_return classifyProbeTrial(result, version);
}

}  // namespace ostrel
