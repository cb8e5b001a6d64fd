/*
 * Runs the file tools of an agent against a project directory, an optional inbox and a memory
 * folder inside the project. invoke sends the tool name and JSON arguments to a worker thread,
 * where State::run picks the method; a failure travels back as a value and is thrown again on the
 * caller's side. Path arguments are folded and resolved through links before they are compared
 * with a root. Runs share one State, whose paths are fixed at construction and whose ignore rules
 * are read once.
 */
#include "app/core/services/local_agent/api_agent_tools.h"

#include "app/framework/json/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>
#include <mutex>
#include <qcoro/qcorofuture.h>

namespace ostrel {

// One line of the ignore file, translated to a regular expression over "/"-separated paths. A rule
// without an expression matches nothing.
struct ToolIgnoreRule {
    bool directoryOnly = false;
    // The pattern has a slash other than a trailing one, so it is compared with the whole path
    // from the project root and not with single names.
    bool anchored = false;
    std::optional<QRegularExpression> expression;

    // "/build/" becomes directory-only and anchored with the expression `^build$`. "*.log" becomes
    // `^[^/]*\.log$` without either flag, so it can match at any depth.
    static ToolIgnoreRule compile(const QString& line) {
        ToolIgnoreRule rule;
        QString pattern = line;
        rule.directoryOnly = pattern.endsWith(u'/');
        if (rule.directoryOnly) pattern.chop(1);
        // Has to come after the trailing slash is cut and before the leading one is: "build/" must
        // stay unanchored, while "/build" must become anchored.
        rule.anchored = pattern.contains(u'/');
        if (pattern.startsWith(u'/')) pattern.remove(0, 1);
        // A line that was just "/" ends here without an expression.
        if (pattern.isEmpty()) return rule;
        QString translated = QStringLiteral("^");
        // Characters with a meaning in regular expressions are escaped and match themselves, so
        // "a+b" becomes `a\+b`.
        static const QString escaped = QStringLiteral(".()+|^$@%{}[]\\");
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            const QChar c = pattern[i];
            if (c == u'*' && i + 1 < pattern.size() && pattern[i + 1] == u'*') {
                translated += QStringLiteral(".*");
                ++i;
            } else if (c == u'*') {
                translated += QStringLiteral("[^/]*");
            } else if (c == u'?') {
                translated += QStringLiteral("[^/]");
            } else if (escaped.contains(c)) {
                translated += u'\\';
                translated += c;
            } else {
                translated += c;
            }
        }
        translated += u'$';
        QRegularExpression expression(translated);
        if (expression.isValid()) rule.expression = expression;
        return rule;
    }

    // `segments` must be `relative` split at its slashes. An unanchored rule gets two chances:
    // "*.log" fails on the whole path "a/x.log", because its star stops at the slash, and then
    // matches the segment "x.log".
    bool matches(const QString& relative, const QStringList& segments, bool isDirectory) const {
        if (!expression) return false;
        if (directoryOnly && !isDirectory) {
            // A file falls under a directory rule through its parents, so the last segment is left
            // out. With "build/", the file build/out.txt is ignored, while a plain file named
            // "build" at the root is not.
            for (qsizetype i = 0; i + 1 < segments.size(); ++i)
                if (expression->match(segments[i]).hasMatch()) return true;
            return false;
        }
        if (expression->match(relative).hasMatch()) return true;
        if (anchored) return false;
        for (const QString& segment : segments)
            if (expression->match(segment).hasMatch()) return true;
        return false;
    }
};

namespace {

// Compared with the size on disk before a file is opened, so a large file is not loaded at all.
// The text caps below count QString characters, which are UTF-16 units, and not bytes.
constexpr qint64 kToolFileByteCap = 2 * 1024 * 1024;
constexpr int kToolFileTextCap = 20000;
constexpr int kToolListTextCap = 24000;
// The notice in listProjectFiles spells this number out, so the two must change together. The same
// holds for the file and hit caps below and the notices in grepProject.
constexpr int kToolListEntryCap = 300;
constexpr int kToolHitFileCap = 40;
constexpr int kToolHitsPerFile = 20;
constexpr int kToolHitLineCap = 300;
// Bounds the recursion of toolResolveDeep, which dangling links that point at each other would
// otherwise keep going.
constexpr int kToolLinkDepth = 16;

const QString kRefusedOutside = QStringLiteral(
    "Refused: outside your allowed directories. You can read inside the bound project directory and the files "
    "people sent you, nothing above them.");
const QString kRefusedSecret = QStringLiteral(
    "Refused: this looks like a credential file. Ostrel never reads secrets into a model context. Ask the owner "
    "to paste any value you actually need.");
const QString kRefusedMemory = QStringLiteral(
    "Refused: memory paths stay under ostrel/memory/. Use a relative path like users/usr_123.md or "
    "groups/cnv_456.md.");

// Needs the separator after the colon: "C:/x" and "C:\x" match, "C:x" does not.
const QRegularExpression& toolDrivePattern() {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    return pattern;
}

bool toolPathIsAbsolute(const QString& path) {
    return path.startsWith(u'/') || toolDrivePattern().match(path).hasMatch();
}

QString toolJoin(const QString& a, const QString& b) { return a + u'/' + b; }

/// Folds "." and ".." and empty segments without touching the file system.
QString toolLexicalPath(const QString& raw) {
    const QString path = raw.trimmed();
    const bool absolute = toolPathIsAbsolute(path);
    QString drive;
    if (toolDrivePattern().match(path).hasMatch()) drive = path.left(2);
    QStringList kept;
    const QStringList segments = path.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& segment = segments[i];
        if (segment.isEmpty() || segment == u'.') continue;
        // The drive was taken off above and is put back in front at the end, so "C:\a\..\b"
        // becomes "C:/b".
        if (i == 0 && !drive.isEmpty()) continue;
        if (segment == QStringLiteral("..")) {
            // With nothing left to remove, ".." is dropped and not kept, so the result cannot
            // climb above its start: "/../etc" becomes "/etc".
            if (!kept.isEmpty()) kept.removeLast();
            continue;
        }
        kept.append(segment);
    }
    const QString joined = kept.join(u'/');
    if (!drive.isEmpty()) return drive + u'/' + joined;
    return absolute ? u'/' + joined : joined;
}

// Finds where a path leads even if its end does not exist yet. Segments are moved from the end
// into `rest` until the remaining prefix exists; that prefix is resolved through links and the
// rest is put back. If /p/link points to /q, then /p/link/new/a.txt becomes /q/new/a.txt.
QString toolResolveDeep(const QString& lexical, int depth) {
    if (!lexical.startsWith(u'/') || depth > kToolLinkDepth) return lexical;
    QStringList segments = lexical.mid(1).split(u'/', Qt::SkipEmptyParts);
    QStringList rest;
    while (true) {
        const QString prefix = u'/' + segments.join(u'/');
        const QFileInfo info(prefix);
        if (info.exists()) {
            QString resolved = info.canonicalFilePath();
            if (resolved.isEmpty()) resolved = prefix;
            if (rest.isEmpty()) return resolved;
            return toolLexicalPath(resolved + u'/' + rest.join(u'/'));
        }
        // A dangling link: writing through it would create its target, so its target is where
        // the path really leads.
        if (info.isSymLink()) {
            // Qt returns the target as an absolute path, so the next round again starts from a
            // leading slash.
            const QString target = info.symLinkTarget();
            const QString joined = rest.isEmpty() ? target : target + u'/' + rest.join(u'/');
            return toolResolveDeep(toolLexicalPath(joined), depth + 1);
        }
        // Ends the loop when not even the root is reported as existing.
        if (segments.isEmpty()) return lexical;
        rest.prepend(segments.takeLast());
    }
}

// A pure string test, so both sides must already be canonical. The added slash keeps "/proj-old"
// from counting as inside "/proj". The root counts as inside itself, so callers that need
// something below it must check for that.
bool toolWithin(const QString& path, const QString& root) {
    if (path == root) return true;
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    return path.startsWith(prefix);
}

// The notice comes on top of the limit, so a cut text is somewhat longer than `limit`. A text of
// exactly that length is returned whole.
QString toolClamp(const QString& text, int limit) {
    if (text.size() <= limit) return text;
    return text.left(limit) + QStringLiteral("\n… truncated at %1 characters.").arg(limit);
}

// The root itself gives an empty string, and a path outside the root comes back unchanged.
QString toolRelative(const QString& path, const QString& root) {
    if (path == root) return QString();
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    if (!path.startsWith(prefix)) return path;
    return path.mid(prefix.size()).replace(u'\\', u'/');
}

// Strict, so that callers can tell text from binary data: one invalid sequence gives nullopt.
// QString::fromUtf8, used for memory files, would put replacement characters there instead.
std::optional<QString> toolDecodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion to QString is what does the decoding, so hasError() can be asked only after
    // this line.
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QByteArray toolReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw AgentToolFailure(file.errorString());
    return file.readAll();
}

void toolWriteText(const QString& path, const QString& text) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw AgentToolFailure(QStringLiteral("Could not create the folder for ") + path + u'.');
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw AgentToolFailure(file.errorString());
    const QByteArray bytes = text.toUtf8();
    // flush() is checked as well because write() may only have filled the file's buffer; a full
    // disk can first show at this point.
    if (file.write(bytes) != bytes.size() || !file.flush()) throw AgentToolFailure(file.errorString());
}

// isIgnored compares these names with each segment of a path, so they apply at any depth and
// without an ignore file.
const QSet<QString>& toolIgnoredDirNames() {
    static const QSet<QString> names{".git", "node_modules", ".dart_tool", "build", ".gradle", "Pods", ".venv",
                                     "venv", "__pycache__", ".next", "dist", ".idea", ".svn", "DerivedData"};
    return names;
}


// A missing key, a null and arguments that are not an object all give an empty string, so callers
// need a single test for "not given". Other JSON types are written out as text: 42 becomes "42".
QString toolArgument(const Json& arguments, const char* key) {
    if (!arguments.is_object()) return QString();
    const auto it = arguments.find(key);
    if (it == arguments.end() || it->is_null()) return QString();
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return dumpJsonString(*it);
}

// An empty `required` leaves the key out of the schema, as for the tool whose arguments are all
// optional.
McpToolSpec describeTool(const char* name, const char* description, Json properties, Json required) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    if (!required.empty()) schema["required"] = std::move(required);
    return {QString::fromUtf8(name), QString::fromUtf8(description), std::move(schema)};
}

Json toolStringProperty(const char* description = nullptr) {
    Json property = {{"type", "string"}};
    if (description) property["description"] = description;
    return property;
}

}  // namespace

// Held by shared_ptr and passed to each worker run, so a run can finish after the toolset is
// destroyed.
struct ApiAgentToolset::State {
    QString workdir;
    QString canonicalWorkdir;
    QString canonicalInbox;
    QString memoryRoot;
    // Several runs can be on worker threads at once; the flag lets one of them fill `rules` while
    // the others wait.
    std::once_flag rulesRead;
    QList<ToolIgnoreRule> rules;

    const QList<ToolIgnoreRule>& ignoreRules() {
        std::call_once(rulesRead, [this] {
            // Read on first need and then kept for the life of the toolset, so later edits of the
            // ignore file have no effect. Without the file the list stays empty.
            QFile file(toolJoin(canonicalWorkdir, QStringLiteral(".gitignore")));
            if (!file.open(QIODevice::ReadOnly)) return;
            const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
            for (const QString& raw : lines) {
                // Trimming also takes off the "\r" of files with Windows line ends, which would
                // otherwise become part of the pattern.
                const QString line = raw.trimmed();
                if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u'!')) continue;
                rules.append(ToolIgnoreRule::compile(line));
            }
        });
        return rules;
    }

    // The path is resolved first, so a link is judged by its target. The project root and anything
    // outside it are not ignored. For web/dist/app.js the segment "dist" is a built-in name, and
    // the file rules are not even consulted.
    bool isIgnored(const QString& path, bool isDirectory) {
        const QString canonical = canonicalPath(path);
        if (canonical == canonicalWorkdir || !toolWithin(canonical, canonicalWorkdir)) return false;
        const QString relative = toolRelative(canonical, canonicalWorkdir);
        const QStringList segments = relative.split(u'/', Qt::SkipEmptyParts);
        for (const QString& segment : segments)
            if (toolIgnoredDirNames().contains(segment)) return true;
        for (const ToolIgnoreRule& rule : ignoreRules())
            if (rule.matches(relative, segments, isDirectory)) return true;
        return false;
    }

    // Callers must go on with the returned path and not the given one, because it is the resolved
    // path that was checked. The location is tested before the name, so a credential file outside
    // the roots gets the "outside" answer.
    QString resolveReadable(const QString& path) const {
        const QString canonical = canonicalPath(path);
        // The emptiness test is needed: with an empty root, toolWithin would compare against "/"
        // and accept every absolute path.
        const bool inside = toolWithin(canonical, canonicalWorkdir) ||
                            (!canonicalInbox.isEmpty() && toolWithin(canonical, canonicalInbox));
        if (!inside) throw AgentToolFailure(kRefusedOutside);
        if (isSecretPath(canonical)) throw AgentToolFailure(kRefusedSecret);
        return canonical;
    }

    // A relative path starts at the memory folder, and an absolute one is accepted if it ends up
    // inside it. "../x" folds to ostrel/x, which lies outside the folder and is refused.
    QString resolveMemory(const QString& path) const {
        const QString joined = toolPathIsAbsolute(path.trimmed()) ? path : toolJoin(memoryRoot, path);
        const QString canonical = canonicalPath(joined);
        // The root is compared as it was built, without resolving links in it, so a memory folder
        // that is itself a link to another place is refused too.
        if (!toolWithin(canonical, memoryRoot)) throw AgentToolFailure(kRefusedMemory);
        return canonical;
    }

    QString directoryArgument(const QString& given) const {
        const QString trimmed = given.trimmed();
        if (trimmed.isEmpty()) return resolveReadable(canonicalWorkdir);
        if (toolPathIsAbsolute(trimmed)) return resolveReadable(trimmed);
        return resolveReadable(toolJoin(canonicalWorkdir, trimmed));
    }

    /// Entries below `dir` in name order, links not followed; with `pruneIgnored`, ignored folders
    /// are not entered (nothing below them would be shown).
    template <typename Visit>
    bool walk(const QString& dir, bool recursive, bool pruneIgnored, Visit&& visit) {
        // Hidden entries are asked for so that names such as .env are seen, which lets the listing
        // count them.
        const QFileInfoList entries =
            QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo& entry : entries) {
            // A link to a directory is reported as a non-directory and not entered, which keeps
            // the walk from running in circles.
            const bool isDirectory = entry.isDir() && !entry.isSymLink();
            // The visitor's false ends the whole walk, since each level passes it up. To skip a
            // single entry the visitor must return true.
            if (!visit(entry, isDirectory)) return false;
            if (recursive && isDirectory && !(pruneIgnored && isIgnored(entry.filePath(), true))) {
                if (!walk(entry.filePath(), true, pruneIgnored, visit)) return false;
            }
        }
        return true;
    }

    QString memoryRead(const Json& args) {
        const QString given = toolArgument(args, "path");
        const QString path = resolveMemory(given);
        // A missing file is an ordinary answer here, given as the tool's result, while memoryEdit
        // throws for the same case.
        if (!QFileInfo(path).isFile())
            return QStringLiteral("No memory file at ") + given +
                   QStringLiteral(" yet — you have not recorded anything there. That is normal for somebody you are "
                                  "meeting for the first time. Do not guess at what it would have said.");
        return toolClamp(QString::fromUtf8(toolReadBytes(path)), kToolFileTextCap);
    }

    QString memoryWrite(const Json& args) {
        const QString path = resolveMemory(toolArgument(args, "path"));
        const QString content = toolArgument(args, "content");
        toolWriteText(path, content);
        return QStringLiteral("Saved %1 (%2 characters).").arg(toolRelative(path, memoryRoot)).arg(content.size());
    }

    QString memoryEdit(const Json& args) {
        const QString given = toolArgument(args, "path");
        const QString oldText = toolArgument(args, "old_text");
        // An empty text would be found at position 0 of any file, so it has to be refused before
        // the search.
        if (oldText.isEmpty())
            throw AgentToolFailure(
                QStringLiteral("old_text must not be empty — use memory_write to create or replace a whole file."));
        const QString path = resolveMemory(given);
        if (!QFileInfo(path).isFile())
            throw AgentToolFailure(QStringLiteral("No memory file at ") + given +
                                   QStringLiteral(". Use memory_write to create it."));
        QString text = QString::fromUtf8(toolReadBytes(path));
        const qsizetype first = text.indexOf(oldText);
        if (first < 0)
            throw AgentToolFailure(QStringLiteral("That exact text is not in ") + given +
                                   QStringLiteral(". Read the file and match it verbatim, including whitespace."));
        // The second search starts behind the first hit. In "abc abc" the text "abc" is found at 0
        // and, searching from 3, again at 4, so the edit is refused before anything is written.
        if (text.indexOf(oldText, first + oldText.size()) >= 0)
            throw AgentToolFailure(QStringLiteral("That text appears more than once in ") + given +
                                   QStringLiteral(" — include enough surrounding context to make it unique."));
        // Replaces by position, so just the passage found above changes. A missing new_text is
        // empty and deletes it.
        text.replace(first, oldText.size(), toolArgument(args, "new_text"));
        toolWriteText(path, text);
        return QStringLiteral("Updated ") + toolRelative(path, memoryRoot) + u'.';
    }

    QString memorySearch(const Json& args) {
        const QString query = toolArgument(args, "query").trimmed();
        if (query.isEmpty()) throw AgentToolFailure(QStringLiteral("query must not be empty."));
        if (!QFileInfo(memoryRoot).isDir()) return QStringLiteral("No memories recorded yet.");
        const QString needle = query.toLower();
        const QString conversations = toolJoin(memoryRoot, QStringLiteral("conversations"));
        QString out;
        int filesWithHits = 0;
        walk(memoryRoot, true, false, [&](const QFileInfo& entry, bool isDirectory) {
            if (isDirectory || !entry.isFile() || entry.isSymLink()) return true;
            // Files under the conversations folder are passed over, so a match that exists only
            // there is not reported.
            if (toolWithin(entry.filePath(), conversations)) return true;
            QFile file(entry.filePath());
            if (!file.open(QIODevice::ReadOnly)) return true;
            QStringList hits;
            // Reading stops at the 20th hit, so the rest of a long file is not read.
            while (!file.atEnd() && hits.size() < kToolHitsPerFile) {
                const QString line = QString::fromUtf8(file.readLine());
                if (line.toLower().contains(needle)) hits.append(line.trimmed());
            }
            if (hits.isEmpty()) return true;
            out += QStringLiteral("## ") + toolRelative(entry.filePath(), memoryRoot) + u'\n';
            for (const QString& hit : hits) out += QStringLiteral("  ") + hit + u'\n';
            ++filesWithHits;
            // Ends the walk after 40 files with hits, or as soon as the text has passed the list
            // cap; the clamp below then cuts the text and says so.
            return filesWithHits < kToolHitFileCap && out.size() <= kToolListTextCap;
        });
        if (filesWithHits == 0) return QStringLiteral("No memory mentions \"%1\".").arg(query);
        return toolClamp(out, kToolListTextCap);
    }

    QString readProjectFile(const Json& args) {
        const QString given = toolArgument(args, "path");
        const QString joined = toolPathIsAbsolute(given.trimmed()) ? given : toolJoin(canonicalWorkdir, given);
        const QString path = resolveReadable(joined);
        const QFileInfo info(path);
        if (!info.isFile()) throw AgentToolFailure(QStringLiteral("No file at ") + given + u'.');
        // A file of 3 MiB (3145728 bytes) is refused as 3072 KB. One of exactly 2 MiB is still
        // read, though the text returned is cut to 20000 characters.
        if (info.size() > kToolFileByteCap)
            throw AgentToolFailure(QStringLiteral("That file is %1 KB, too large to read in one turn. Use grep_project "
                                                  "to find the part you need.")
                                       .arg(qRound64(double(info.size()) / 1024.0)));
        const std::optional<QString> text = toolDecodeUtf8(toolReadBytes(path));
        if (!text)
            throw AgentToolFailure(QStringLiteral("That file is not text (or is not UTF-8), so there is nothing "
                                                  "readable to return. Say so rather than guessing at its contents."));
        return toolClamp(*text, kToolFileTextCap);
    }

    QString listProjectFiles(const Json& args) {
        const QString given = toolArgument(args, "path");
        // Only a real JSON boolean counts, so the string "true" lists a single level. The key must
        // be known to exist before the lookup, because `args` is const and cannot gain it.
        const bool recursive = args.is_object() && args.contains("recursive") && args["recursive"].is_boolean() &&
                               args["recursive"].get<bool>();
        const QString dir = directoryArgument(given);
        if (!QFileInfo(dir).isDir())
            throw AgentToolFailure(QStringLiteral("No directory at ") +
                                   (given.trimmed().isEmpty() ? QStringLiteral(".") : given));
        QString out;
        int written = 0;
        int secrets = 0;
        bool stopped = false;
        walk(dir, recursive, true, [&](const QFileInfo& entry, bool isDirectory) {
            if (isIgnored(entry.filePath(), isDirectory)) return true;
            // Applies to files and links. A directory with such a name is listed like any other.
            if (!isDirectory && isSecretPath(entry.fileName())) {
                ++secrets;
                return true;
            }
            // Tested when another entry turns up, so a folder with exactly 300 entries is not
            // reported as cut off and one with 301 is.
            if (written >= kToolListEntryCap) {
                stopped = true;
                return false;
            }
            // Paths are relative to the listed directory and not to the project root.
            out += toolRelative(entry.filePath(), dir) + (isDirectory ? QStringLiteral("/\n") : QStringLiteral("\n"));
            ++written;
            return true;
        });
        // A folder holding nothing but credential files must not be called empty, so the count of
        // those takes part in the test and the note below is returned instead.
        if (written == 0 && secrets == 0) return QStringLiteral("Empty (or everything in it is ignored).");
        if (stopped)
            out += QStringLiteral("\n… stopped at 300 entries. There are more; list a subdirectory to see them.\n");
        if (secrets > 0)
            out += QStringLiteral("\n(%1 credential-like file(s) exist here but are not listed and cannot be read — "
                                  "Ostrel never puts secrets into a model context. They ARE present; do not report "
                                  "the directory as lacking them.)")
                       .arg(secrets);
        return toolClamp(out, kToolListTextCap);
    }

    QString grepProject(const Json& args) {
        const QString pattern = toolArgument(args, "pattern");
        if (pattern.trimmed().isEmpty()) throw AgentToolFailure(QStringLiteral("pattern must not be empty."));
        const QRegularExpression expression(pattern);
        if (!expression.isValid())
            throw AgentToolFailure(QStringLiteral("That is not a valid regular expression: ") +
                                   expression.errorString());
        const QString given = toolArgument(args, "path");
        const QString dir = directoryArgument(given);
        if (!QFileInfo(dir).isDir()) throw AgentToolFailure(QStringLiteral("No directory at ") + dir);
        QString out;
        int filesWithHits = 0;
        bool truncated = false;
        walk(dir, true, true, [&](const QFileInfo& entry, bool isDirectory) {
            if (isDirectory || !entry.isFile() || entry.isSymLink()) return true;
            if (isIgnored(entry.filePath(), false) || isSecretPath(entry.fileName())) return true;
            // Tested before the next candidate file is read, so 40 files with matches and no
            // candidate after them are not reported as truncated.
            if (filesWithHits >= kToolHitFileCap) {
                truncated = true;
                return false;
            }
            if (entry.size() > kToolFileByteCap) return true;
            QFile file(entry.filePath());
            if (!file.open(QIODevice::ReadOnly)) return true;
            const std::optional<QString> text = toolDecodeUtf8(file.readAll());
            if (!text) return true;
            QStringList kept;
            int matching = 0;
            int number = 0;
            // The lines are views into `text`, which therefore has to stay alive for the whole
            // loop.
            for (const QStringView line : QStringView(*text).split(u'\n')) {
                // Counted before the match, so line numbers start at 1 and lines without a match
                // count too.
                ++number;
                // A line that runs into the engine's match limit reports no match, so it counts
                // as none rather than stalling the search.
                if (!expression.match(line).hasMatch()) continue;
                // Counts on after the kept list is full, because the "more matches" note needs to
                // know that there was a 21st.
                ++matching;
                if (kept.size() < kToolHitsPerFile)
                    kept.append(QString::number(number) + QStringLiteral(": ") +
                                toolClamp(line.trimmed().toString(), kToolHitLineCap));
            }
            if (matching == 0) return true;
            ++filesWithHits;
            out += QStringLiteral("## ") + toolRelative(entry.filePath(), dir) + u'\n';
            for (const QString& hit : kept) out += QStringLiteral("  ") + hit + u'\n';
            if (matching > kToolHitsPerFile)
                out += QStringLiteral("  … more matches in this file (showing first 20)\n");
            // Stops the walk once the text is longer than the list cap. The final clamp then cuts
            // it and adds its notice.
            return out.size() <= kToolListTextCap;
        });
        if (filesWithHits == 0) return QStringLiteral("No matches for /") + pattern + QStringLiteral("/.");
        if (truncated)
            out += QStringLiteral("\n⚠️ Results truncated at 40 files. There are more matches than this — narrow the "
                                  "pattern or pass a subdirectory before concluding anything about totals.");
        return toolClamp(out, kToolListTextCap);
    }

    QString saveAttachment(const Json& args) {
        const QString inboxPath = toolArgument(args, "inbox_path");
        const QString destGiven = toolArgument(args, "dest_relative");
        if (destGiven.trimmed().isEmpty()) throw AgentToolFailure(QStringLiteral("dest_relative must not be empty."));
        // Goes through the same check as reading, so the source may lie in the inbox or in the
        // project, and a credential file cannot be copied.
        const QString source = resolveReadable(inboxPath);
        if (!QFileInfo(source).isFile())
            throw AgentToolFailure(QStringLiteral("No file at ") + inboxPath +
                                   QStringLiteral(". Inbox files are recycled — if this was sent a while ago it may "
                                                  "already be gone; say so rather than guessing."));
        // The destination usually does not exist yet. Resolving its existing part shows where the
        // copy would really land, so a linked folder cannot lead it out of the project unnoticed.
        const QString destination = canonicalPath(
            toolPathIsAbsolute(destGiven.trimmed()) ? destGiven : toolJoin(canonicalWorkdir, destGiven));
        if (!toolWithin(destination, canonicalWorkdir) || destination == canonicalWorkdir)
            throw AgentToolFailure(QStringLiteral("Refused: the destination must be inside the project directory."));
        // Keeps attachments out of the folder that also holds the memory files, which have their
        // own tools.
        if (toolWithin(destination, toolJoin(canonicalWorkdir, QStringLiteral("ostrel"))))
            throw AgentToolFailure(
                QStringLiteral("Refused: ostrel/ is maintained by Ostrel. Save somewhere else in the project."));
        if (isSecretPath(destination))
            throw AgentToolFailure(QStringLiteral("Refused: that destination name is reserved for credential files."));
        const QFileInfo target(destination);
        // exists() follows links and is false for a dangling one, so links need their own test.
        if (target.exists() || target.isSymLink())
            throw AgentToolFailure(QStringLiteral("There is already a file at ") + destGiven +
                                   QStringLiteral(". Pick another name — this tool never overwrites."));
        // QFile::copy refuses an existing destination, so a file that appears after the test above
        // is not replaced either.
        if (!QDir().mkpath(target.absolutePath()) || !QFile::copy(source, destination))
            throw AgentToolFailure(QStringLiteral("Could not copy the file to ") + destGiven + u'.');
        return QStringLiteral("Saved to ") + destGiven + u'.';
    }

    // The names must agree with toolDescriptions(), which handles() searches. A tool added in one
    // place only is either not offered or fails here as unknown.
    QString run(const QString& name, const Json& args) {
        if (name == u"memory_read") return memoryRead(args);
        if (name == u"memory_write") return memoryWrite(args);
        if (name == u"memory_edit") return memoryEdit(args);
        if (name == u"memory_search") return memorySearch(args);
        if (name == u"read_project_file") return readProjectFile(args);
        if (name == u"list_project_files") return listProjectFiles(args);
        if (name == u"grep_project") return grepProject(args);
        if (name == u"save_attachment") return saveAttachment(args);
        throw AgentToolFailure(QStringLiteral("unknown tool: ") + name);
    }
};

/// What a tool run on the worker thread hands back: exceptions stay on that thread.
struct AgentToolOutcome {
    // Tells how to read `text`: as the tool's result when true, as the error message when false.
    bool ok = false;
    QString text;
};

// AppException comes first so that its own message is used; other standard exceptions give their
// what() text.
AgentToolOutcome runAgentToolOnWorker(std::shared_ptr<ApiAgentToolset::State> state, QString name, Json arguments) {
    try {
        return {true, state->run(name, arguments)};
    } catch (const AppException& error) {
        return {false, error.message()};
    } catch (const std::exception& error) {
        return {false, QString::fromUtf8(error.what())};
    }
}

ApiAgentToolset::ApiAgentToolset(QString workdir, std::optional<QString> inbox)
    : m_state(std::make_shared<State>()) {
    m_state->workdir = workdir;
    m_state->canonicalWorkdir = canonicalPath(workdir);
    // A missing or blank inbox leaves the path empty, which resolveReadable takes to mean that
    // there is no inbox.
    if (inbox && !inbox->trimmed().isEmpty()) m_state->canonicalInbox = canonicalPath(*inbox);
    m_state->memoryRoot =
        toolJoin(toolJoin(m_state->canonicalWorkdir, QStringLiteral("ostrel")), QStringLiteral("memory"));
}

ApiAgentToolset::~ApiAgentToolset() = default;

// Folds ".." before links are resolved, so "/p/link/../x" means /p/x wherever the link points. The
// file system may read the raw path differently, so the result is what must be opened.
QString ApiAgentToolset::canonicalPath(const QString& path) {
    return toolResolveDeep(toolLexicalPath(path), 0);
}

// Judges by the last segment alone, in lower case, and does not look at the contents. "prod.env",
// ".env.example" and "server-key.json" are secrets by this test, while "environment.ts" is not.
bool ApiAgentToolset::isSecretPath(const QString& path) {
    const QStringList segments = path.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    const QString name = segments.isEmpty() ? QString() : segments.last().toLower();
    if (name == u".env" || name.startsWith(QStringLiteral(".env.")) || name.endsWith(QStringLiteral(".env")))
        return true;
    static const QSet<QString> exact{"key.properties", "credentials",    "credentials.json",     ".netrc",
                                     ".npmrc",         ".pypirc",        "id_rsa",               "id_ed25519",
                                     "id_ecdsa",       "secrets.json",   "secrets.yaml",         "secrets.yml",
                                     ".htpasswd",      "service-account.json", "keystore.jks", ".env.local"};
    if (exact.contains(name)) return true;
    for (const char* suffix : {".pem", ".p12", ".pfx", ".p8", ".keystore", ".jks", ".key", "-key.json"})
        if (name.endsWith(QLatin1String(suffix))) return true;
    return false;
}

QString ApiAgentToolset::resolveReadable(const QString& path) const { return m_state->resolveReadable(path); }

QString ApiAgentToolset::resolveMemory(const QString& path) const { return m_state->resolveMemory(path); }

bool ApiAgentToolset::handles(const QString& name) {
    for (const McpToolSpec& tool : toolDescriptions())
        if (tool.name == name) return true;
    return false;
}

// The worker gets its own reference to the state, and nothing of the toolset is used after the
// wait. Any failure reaches the caller as AgentToolFailure, whatever was thrown on the worker.
QCoro::Task<QString> ApiAgentToolset::invoke(QString name, Json arguments) {
    QFuture<AgentToolOutcome> running = QtConcurrent::run(&runAgentToolOnWorker, m_state, name, std::move(arguments));
    const AgentToolOutcome outcome = co_await running;
    if (!outcome.ok) throw AgentToolFailure(outcome.text);
    co_return outcome.text;
}

// Built on the first call and shared from then on. The texts state limits that the methods
// enforce, such as no overwriting of project files and unique matches for edits, so a change of
// behaviour needs a change here too.
const QList<McpToolSpec>& ApiAgentToolset::toolDescriptions() {
    static const QList<McpToolSpec> kTools{
        describeTool("memory_read",
                 "Read one of your long-term memory files. Do this BEFORE answering somebody you have met before — "
                 "memory is not injected for you. Paths are relative to your memory directory: `owner.md`, "
                 "`users/<usr_…>.md` for a person, `groups/<cnv_…>.md` for a group. A missing file simply means you "
                 "have not met them yet; that is normal and not an error to report.",
                 {{"path", toolStringProperty()}}, {"path"}),
        describeTool("memory_write",
                 "Create or replace a memory file. Record **facts that are still true next week** (what someone works "
                 "on, how they like to be addressed), never a transcript of the conversation. Name files by id, never "
                 "by display name — ids are in this turn's context block. Write when it is worth writing, without "
                 "asking permission.",
                 {{"path", toolStringProperty("e.g. users/usr_abc123.md")},
                  {"content", toolStringProperty("full Markdown body")}},
                 {"path", "content"}),
        describeTool("memory_edit",
                 "Replace one exact string inside a memory file, leaving the rest untouched. Use this to update a "
                 "single fact instead of rewriting the whole file. Fails if the old text is absent or appears more "
                 "than once — read the file first when unsure.",
                 {{"path", toolStringProperty()}, {"old_text", toolStringProperty()}, {"new_text", toolStringProperty()}},
                 {"path", "old_text", "new_text"}),
        describeTool("memory_search",
                 "Search across all your memory files for a substring, case-insensitive. Use it when you know a fact "
                 "exists but not whose file it is in. Returns matching files with the matching lines.",
                 {{"query", toolStringProperty()}}, {"query"}),
        describeTool("read_project_file",
                 "Read a text file from the bound project directory, or a file somebody sent you. Paths may be "
                 "absolute or relative to the project root. **You cannot write project files and cannot run "
                 "commands** — if somebody asks for a code change, say plainly that you can read and discuss the code "
                 "but not modify it.",
                 {{"path", toolStringProperty()}}, {"path"}),
        describeTool("list_project_files",
                 "List files and directories inside the bound project directory. Start here when you do not know the "
                 "layout. Ignored and build directories are skipped.",
                 {{"path", toolStringProperty("relative subdirectory; omit for the project root")},
                  {"recursive", {{"type", "boolean"}}}},
                 Json::array()),
        describeTool("grep_project",
                 "Search the project's text files for a regular expression. Results are capped; when the cap is hit "
                 "you are told so explicitly, and a truncated result means **narrow the pattern**, not that the rest "
                 "does not exist.",
                 {{"pattern", toolStringProperty()},
                  {"path", toolStringProperty("relative subdirectory to limit the search to")}},
                 {"pattern"}),
        describeTool("save_attachment",
                 "Keep a file somebody sent you by copying it out of the temporary inbox into the project directory. "
                 "**The inbox is recycled**, so a file you were sent is gone in a few messages unless you save it. "
                 "Use it when the owner says to keep something. This is your only way to write outside memory, and "
                 "the destination is always inside the project.",
                 {{"inbox_path", toolStringProperty("the absolute path from the attachments block")},
                  {"dest_relative", toolStringProperty("destination relative to the project root")}},
                 {"inbox_path", "dest_relative"}),
    };
    return kTools;
}

}  // namespace ostrel
