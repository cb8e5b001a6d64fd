/*
 * Turns a tool request's JSON into three things: the key a standing grant is stored under, the
 * reason such a grant must not be kept, and the line shown to the owner. grantKey and
 * persistBlocker both take their subject from grantSubject, so the word that names a category is
 * the same word that is checked for being a shell. The functions keep no state between calls, and
 * input that is not a JSON object reads as having no fields.
 */
#include "app/features/local_agents/logic/channel/ask_policy.h"

#include "app/framework/json/json.h"

#include <QRegularExpression>
#include <QStringList>

namespace ostrel {

namespace {

/// A request value as the owner would read it: strings as they are, nothing for null, any other
/// JSON as written.
QString askInputText(const Json& input, std::string_view key) {
    if (!input.is_object()) return {};
    const auto found = input.find(key);
    if (found == input.end() || found->is_null()) return {};
    if (found->is_string()) return QString::fromStdString(found->get_ref<const std::string&>());
    return dumpJsonString(*found);
}

bool askInputHas(const Json& input, std::string_view key) {
    if (!input.is_object()) return false;
    const auto found = input.find(key);
    return found != input.end() && !found->is_null();
}

// The first of the three keys with non-blank text wins, and its first word is the subject.
// {"command": "npm run build"} gives "npm", which grantKey turns into "Bash:npm" for the tool
// "Bash". A blank command_head falls through to command.
std::optional<QString> grantSubject(const Json& input) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const char* key : {"command_head", "command", "origin"}) {
        const QString value = askInputText(input, key).trimmed();
        if (!value.isEmpty()) return value.split(blanks, Qt::SkipEmptyParts).front();
    }
    return std::nullopt;
}

bool isShellProgram(const QString& subject) {
    static const QStringList shells = {
        QStringLiteral("sh"),   QStringLiteral("bash"),    QStringLiteral("zsh"),
        QStringLiteral("fish"), QStringLiteral("dash"),    QStringLiteral("ksh"),
        QStringLiteral("cmd"),  QStringLiteral("cmd.exe"), QStringLiteral("powershell"),
        QStringLiteral("powershell.exe"), QStringLiteral("pwsh"), QStringLiteral("pwsh.exe"),
    };
    // Compares what follows the last slash, so "/bin/bash" matches as "bash". The match is
    // case-sensitive.
    return shells.contains(subject.section(QLatin1Char('/'), -1));
}

}  // namespace

QString grantKey(const QString& toolName, const JsonValue& input) {
    const std::optional<QString> subject = grantSubject(*input);
    return subject ? toolName + QLatin1Char(':') + *subject : toolName;
}

std::optional<PersistBlocker> persistBlocker(const JsonValue& input) {
    const std::optional<QString> subject = grantSubject(*input);
    // With no subject, grantKey is the bare tool name, and a grant on that would cover every
    // request of the tool.
    if (!subject) return PersistBlocker::noCategory;
    if (isShellProgram(*subject)) return PersistBlocker::shellWrapper;
    static const QString metacharacters = QStringLiteral(";&|><`$()\n");
    // The scan covers the whole command, not the subject: "npm test && ls" has the
    // harmless-looking subject "npm" but stops at the first "&".
    const QString command = askInputText(*input, "command");
    for (const QChar c : command) {
        if (metacharacters.contains(c)) return PersistBlocker::shellMetacharacters;
    }
    return std::nullopt;
}

QString describeRequest(const QString& toolName, const JsonValue& input) {
    const Json& json = *input;
    const QString command = askInputText(json, "command").trimmed();
    const QString display = askInputText(json, "command_display").trimmed();
    // A display text that does not occur in the command is ignored, and the command itself is
    // shown.
    if (!display.isEmpty() && command.contains(display)) return display;
    if (!command.isEmpty()) return command;
    if (json.is_object()) {
        const auto message = json.find("message");
        if (message != json.end() && message->is_string()) {
            const QString text = QString::fromStdString(message->get_ref<const std::string&>()).trimmed();
            if (!text.isEmpty()) return text;
        }
    }
    for (const char* key : {"url", "query"}) {
        if (askInputHas(json, key)) return toolName + QLatin1Char(' ') + askInputText(json, key);
    }
    if (!json.is_object() || json.empty()) return toolName;
    QStringList entries;
    for (const auto& [key, value] : json.items()) {
        // A null value still leaves its key in the line, as "key=".
        entries << QString::fromStdString(key) + QLatin1Char('=') + askInputText(json, key);
    }
    return toolName + QLatin1Char(' ') + entries.join(QLatin1Char(' '));
}

// The texts are clauses without a capital or full stop because askPermission puts them in brackets
// inside its own sentence.
QString persistBlockerReasonForAgent(PersistBlocker blocker) {
    switch (blocker) {
    case PersistBlocker::noCategory:
        return QStringLiteral(
            "this kind of request has no category to generalise over (which command, which site), so remembering it "
            "would allow everything from now on");
    case PersistBlocker::shellWrapper:
        return QStringLiteral(
            "only the outer shell is visible here, so remembering it would allow every command at once");
    case PersistBlocker::shellMetacharacters:
        return QStringLiteral("this command contains shell metacharacters");
    }
    return {};
}

}  // namespace ostrel
