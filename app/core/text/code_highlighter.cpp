/*
 * Turns source text into a list of classed ranges for colouring, driven by word lists and flags
 * per language instead of a grammar. highlightCode maps the language name through the aliases,
 * finds its CodeLanguage and runs one CodeLexer over the text. The lexer walks from left to right,
 * tries its rules in a fixed order at each position and emits tokens just for text that has a
 * class, so the list has gaps. An unknown language gives no list, which is different from the
 * empty list of a known language with nothing to colour.
 */
#include "app/core/text/code_highlighter.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace ostrel {
namespace {

// The lexer's settings for one language. A field left at its default switches its rule off, so a
// language fills in what it needs.
struct CodeLanguage {
    // The word sets are tried in the order keywords, literals, types, built-ins, and the first
    // that holds the word decides its class.
    QSet<QString> keywords;
    QSet<QString> literals;
    QSet<QString> builtIns;
    QSet<QString> types;
    QStringList lineComments;
    // Set the opening and closing marks together: the lexer tests the opening one for being empty
    // and then searches for the closing one.
    QString blockCommentOpen;
    QString blockCommentClose;
    // Each character in this string is a quote mark of its own, and a string ends at the same mark
    // that opened it.
    QString quotes;
    /// Quotes whose strings may span lines.
    QString multilineQuotes;
    bool tripleQuotes = false;
    bool caseInsensitive = false;
    /// "#include" and the like at a line start.
    bool preprocessor = false;
    /// "@name" is an annotation or decorator.
    bool annotations = false;
    /// "$name" and "${...}" are variables.
    bool dollarVariables = false;
    /// A string or word followed by ":" names a key (JSON, YAML).
    bool keysBeforeColon = false;
    /// Words after which the next word names a function or type being defined.
    QSet<QString> definers;
};

// The lists are adjacent literals that the language joins without a gap, so each piece but the
// last must end in a space: "for" followed by "from" without one would become the single word
// "forfrom".
QSet<QString> codeWords(const char* list) {
    QSet<QString> out;
    for (const QString& word : QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts)) out.insert(word);
    return out;
}

// Built on the first call and kept for the process, so the references that lexers hold into it
// stay valid. The keys must be the names that canonicalCodeLanguage returns; a language stored
// under an alias such as "js" would not be found.
const QHash<QString, CodeLanguage>& codeLanguages() {
    static const QHash<QString, CodeLanguage> languages = [] {
        QHash<QString, CodeLanguage> out;
        CodeLanguage python;
        python.keywords = codeWords("and as assert async await break class continue def del elif else except finally for "
                                "from global if import in is lambda nonlocal not or pass raise return try while with "
                                "yield match case");
        python.literals = codeWords("True False None");
        python.builtIns = codeWords("print len range str int float list dict set tuple open super isinstance enumerate zip "
                                "map filter sorted min max sum abs any all type object self");
        python.lineComments = {QStringLiteral("#")};
        python.quotes = QStringLiteral("\"'");
        // An ordinary Python string stops at the line's end; the triple form is what may span
        // lines.
        python.tripleQuotes = true;
        python.annotations = true;
        python.definers = codeWords("def class");
        out.insert(QStringLiteral("python"), python);

        CodeLanguage js;
        js.keywords = codeWords("break case catch class const continue debugger default delete do else export extends "
                            "finally for function if import in instanceof let new of return super switch this throw "
                            "try typeof var void while with yield async await static get set from as interface type "
                            "enum implements private protected public readonly declare namespace abstract keyof");
        js.literals = codeWords("true false null undefined NaN Infinity");
        js.builtIns = codeWords("console window document Math JSON Promise Array Object String Number Boolean Map Set "
                            "Symbol Error RegExp Date require module exports process");
        // "void" is also among the keywords, which are tried first, so it is coloured as a
        // keyword.
        js.types = codeWords("string number boolean any unknown never void object");
        js.lineComments = {QStringLiteral("//")};
        js.blockCommentOpen = QStringLiteral("/*");
        js.blockCommentClose = QStringLiteral("*/");
        js.quotes = QStringLiteral("\"'`");
        // A template string is one string token, including the "${...}" parts inside it, while the
        // other two quotes stop at the line's end.
        js.multilineQuotes = QStringLiteral("`");
        js.annotations = true;
        js.definers = codeWords("function class interface");
        out.insert(QStringLiteral("javascript"), js);

        CodeLanguage c;
        c.keywords = codeWords("auto break case catch class const constexpr continue default delete do else enum explicit "
                           "extern for friend goto if inline mutable namespace new noexcept operator private "
                           "protected public register return sizeof static struct switch template this throw try "
                           "typedef typename union using virtual volatile while override final co_await co_return "
                           "co_yield concept requires static_cast dynamic_cast reinterpret_cast const_cast");
        c.literals = codeWords("true false nullptr NULL");
        c.types = codeWords("int char short long float double void bool signed unsigned size_t int8_t int16_t int32_t "
                        "int64_t uint8_t uint16_t uint32_t uint64_t wchar_t char8_t char16_t char32_t");
        c.builtIns = codeWords("std printf malloc free memcpy strlen cout cin endl");
        c.lineComments = {QStringLiteral("//")};
        c.blockCommentOpen = QStringLiteral("/*");
        c.blockCommentClose = QStringLiteral("*/");
        c.quotes = QStringLiteral("\"'");
        c.preprocessor = true;
        c.definers = codeWords("class struct enum namespace");
        out.insert(QStringLiteral("cpp"), c);

        CodeLanguage java;
        // Kotlin's aliases lead here too, hence words such as fun, val and suspend beside Java's
        // own.
        java.keywords = codeWords("abstract assert break case catch class continue default do else enum extends final "
                              "finally for if implements import instanceof interface native new package private "
                              "protected public return static strictfp super switch synchronized this throw throws "
                              "transient try volatile while var record sealed permits yield fun val when object "
                              "companion data override open internal lateinit suspend");
        java.literals = codeWords("true false null");
        java.types = codeWords("int long short byte char float double boolean void String Integer Long Double Boolean "
                           "Object List Map Set Unit Int Any");
        java.builtIns = codeWords("System Math println");
        java.lineComments = {QStringLiteral("//")};
        java.blockCommentOpen = QStringLiteral("/*");
        java.blockCommentClose = QStringLiteral("*/");
        java.quotes = QStringLiteral("\"'");
        java.annotations = true;
        java.definers = codeWords("class interface enum record fun");
        out.insert(QStringLiteral("java"), java);

        CodeLanguage go;
        go.keywords = codeWords("break case chan const continue default defer else fallthrough for func go goto if "
                            "import interface map package range return select struct switch type var");
        go.literals = codeWords("true false nil iota");
        go.types = codeWords("bool byte complex64 complex128 error float32 float64 int int8 int16 int32 int64 rune "
                         "string uint uint8 uint16 uint32 uint64 uintptr any");
        go.builtIns = codeWords("append cap close copy delete len make new panic print println recover fmt");
        go.lineComments = {QStringLiteral("//")};
        go.blockCommentOpen = QStringLiteral("/*");
        go.blockCommentClose = QStringLiteral("*/");
        go.quotes = QStringLiteral("\"'`");
        go.multilineQuotes = QStringLiteral("`");
        go.definers = codeWords("func type");
        out.insert(QStringLiteral("go"), go);

        CodeLanguage rust;
        rust.keywords = codeWords("as async await break const continue crate dyn else enum extern fn for if impl in let "
                              "loop match mod move mut pub ref return self Self static struct super trait type "
                              "unsafe use where while");
        rust.literals = codeWords("true false None Some Ok Err");
        rust.types = codeWords("i8 i16 i32 i64 i128 isize u8 u16 u32 u64 u128 usize f32 f64 bool char str String Vec "
                           "Option Result Box");
        rust.builtIns = codeWords("println print format vec panic assert assert_eq");
        rust.lineComments = {QStringLiteral("//")};
        rust.blockCommentOpen = QStringLiteral("/*");
        rust.blockCommentClose = QStringLiteral("*/");
        // The single quote is left out, so that a lifetime such as 'a does not open a string that
        // would run on to the line's end.
        rust.quotes = QStringLiteral("\"");
        rust.annotations = false;
        rust.definers = codeWords("fn struct enum trait impl mod");
        out.insert(QStringLiteral("rust"), rust);

        CodeLanguage bash;
        bash.keywords = codeWords("if then else elif fi case esac for select while until do done in function time "
                              "return local export readonly declare unset shift break continue");
        bash.literals = codeWords("true false");
        bash.builtIns = codeWords("echo printf cd pwd ls cat grep sed awk mkdir rm cp mv source exit set test read "
                              "sudo apt apt-get git make cmake npm pip curl wget chmod chown");
        bash.lineComments = {QStringLiteral("#")};
        bash.quotes = QStringLiteral("\"'");
        // Shell strings may run over several lines with either quote.
        bash.multilineQuotes = QStringLiteral("\"'");
        // This colours variables outside strings; in "$HOME" with its quotes the string rule comes
        // first and takes the whole text.
        bash.dollarVariables = true;
        out.insert(QStringLiteral("bash"), bash);

        CodeLanguage json;
        json.literals = codeWords("true false null");
        json.quotes = QStringLiteral("\"");
        // In {"id": "x"} the first string becomes a key and the second stays a string.
        json.keysBeforeColon = true;
        out.insert(QStringLiteral("json"), json);

        CodeLanguage yaml;
        yaml.literals = codeWords("true false null yes no on off");
        yaml.lineComments = {QStringLiteral("#")};
        yaml.quotes = QStringLiteral("\"'");
        yaml.keysBeforeColon = true;
        out.insert(QStringLiteral("yaml"), yaml);

        CodeLanguage sql;
        sql.keywords = codeWords("select from where and or not insert into values update set delete create table drop "
                             "alter add index primary key foreign references join left right inner outer on as "
                             "group by order having limit offset union all distinct case when then else end is in "
                             "like between exists begin commit rollback transaction view trigger default unique");
        sql.literals = codeWords("null true false");
        sql.types = codeWords("int integer bigint smallint text varchar char boolean real double float numeric date "
                          "timestamp blob");
        sql.builtIns = codeWords("count sum avg min max coalesce length lower upper now");
        sql.lineComments = {QStringLiteral("--")};
        sql.blockCommentOpen = QStringLiteral("/*");
        sql.blockCommentClose = QStringLiteral("*/");
        sql.quotes = QStringLiteral("'\"");
        // Words are lowered before the lookup, so SELECT matches select; entries in the lists
        // above must therefore be in lower case.
        sql.caseInsensitive = true;
        out.insert(QStringLiteral("sql"), sql);
        return out;
    }();
    return languages;
}

// Trims and lowers the name before looking it up: " PY" gives "python". A name without an alias
// comes back lowered, so "Rust" reaches its entry directly and an unknown name fails later, in the
// language table. Each alias must point at a key of that table.
QString canonicalCodeLanguage(const QString& language) {
    static const QHash<QString, QString> aliases{
        {QStringLiteral("py"), QStringLiteral("python")},      {QStringLiteral("python3"), QStringLiteral("python")},
        {QStringLiteral("js"), QStringLiteral("javascript")},  {QStringLiteral("jsx"), QStringLiteral("javascript")},
        {QStringLiteral("ts"), QStringLiteral("javascript")},  {QStringLiteral("tsx"), QStringLiteral("javascript")},
        {QStringLiteral("typescript"), QStringLiteral("javascript")}, {QStringLiteral("mjs"), QStringLiteral("javascript")},
        {QStringLiteral("c"), QStringLiteral("cpp")},          {QStringLiteral("c++"), QStringLiteral("cpp")},
        {QStringLiteral("cc"), QStringLiteral("cpp")},         {QStringLiteral("h"), QStringLiteral("cpp")},
        {QStringLiteral("hpp"), QStringLiteral("cpp")},        {QStringLiteral("cxx"), QStringLiteral("cpp")},
        {QStringLiteral("kotlin"), QStringLiteral("java")},    {QStringLiteral("kt"), QStringLiteral("java")},
        {QStringLiteral("golang"), QStringLiteral("go")},      {QStringLiteral("rs"), QStringLiteral("rust")},
        {QStringLiteral("sh"), QStringLiteral("bash")},        {QStringLiteral("shell"), QStringLiteral("bash")},
        {QStringLiteral("zsh"), QStringLiteral("bash")},       {QStringLiteral("console"), QStringLiteral("bash")},
        {QStringLiteral("yml"), QStringLiteral("yaml")},       {QStringLiteral("jsonc"), QStringLiteral("json")},
    };
    const QString lower = language.trimmed().toLower();
    return aliases.value(lower, lower);
}

// The dollar sign counts as part of an identifier here, although the word scan in run stops at it.
// This keeps the digit of "$1" from being coloured as a number in languages without dollar
// variables.
bool isCodeIdentifierStart(QChar c) { return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('$'); }
bool isCodeIdentifierPart(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

// Makes a single pass over one text. It keeps references to the source and the language, so both
// must outlive it, and it does not clear its tokens, so a second run would append them again.
// Tokens come out in ascending order and do not overlap.
class CodeLexer {
public:
    CodeLexer(const QString& source, const CodeLanguage& language) : s(source), lang(language) {}

    // Each rule that matches consumes its text and starts the loop again; the order of the rules
    // therefore settles what wins. Comments come before strings, so a quote inside a comment opens
    // nothing, and a string is consumed whole, so "//" inside it starts no comment.
    QList<CodeToken> run() {
        const int n = int(s.size());
        int i = 0;
        QString lastWord;
        while (i < n) {
            const QChar c = s.at(i);
            if (!lang.blockCommentOpen.isEmpty() && QStringView(s).mid(i, lang.blockCommentOpen.size()) == lang.blockCommentOpen) {
                const qsizetype close = s.indexOf(lang.blockCommentClose, i + lang.blockCommentOpen.size());
                i = emit(i, close < 0 ? n : int(close + lang.blockCommentClose.size()), QStringLiteral("comment"));
                continue;
            }
            if (startsLineComment(i)) {
                i = emit(i, lineEnd(i), QStringLiteral("comment"));
                continue;
            }
            // Needs "#" as the first thing on its line. The whole line becomes one token, so
            // strings, numbers and a trailing comment in it get no class of their own.
            if (lang.preprocessor && c == QLatin1Char('#') && onlySpaceBefore(i)) {
                i = emit(i, lineEnd(i), QStringLiteral("meta"));
                continue;
            }
            if (lang.quotes.contains(c)) {
                const int end = stringEnd(i);
                // Looks past the string's end, as what follows it decides whether it is a key.
                const bool key = lang.keysBeforeColon && nextNonSpaceIs(end, QLatin1Char(':'));
                i = emit(i, end, key ? QStringLiteral("attr") : QStringLiteral("string"));
                continue;
            }
            // A letter, underscore or dollar sign must follow directly, so the operator in "a @ b"
            // is left alone. Dots belong to the name: "@app.route" is one token.
            if (lang.annotations && c == QLatin1Char('@') && i + 1 < n && isCodeIdentifierStart(s.at(i + 1))) {
                int end = i + 1;
                while (end < n && (isCodeIdentifierPart(s.at(end)) || s.at(end) == QLatin1Char('.'))) ++end;
                i = emit(i, end, QStringLiteral("meta"));
                continue;
            }
            // A dollar sign at the very end of the text is excluded here, which makes the read of
            // the next character valid.
            if (lang.dollarVariables && c == QLatin1Char('$') && i + 1 < n) {
                int end = i + 1;
                if (s.at(end) == QLatin1Char('{')) {
                    // The braced form goes to the next closing brace, or to the end of the text
                    // when there is none.
                    const qsizetype close = s.indexOf(QLatin1Char('}'), end);
                    end = close < 0 ? n : int(close + 1);
                } else {
                    while (end < n && (s.at(end).isLetterOrNumber() || s.at(end) == QLatin1Char('_'))) ++end;
                }
                // With no name behind the dollar sign, as in "$?", nothing is emitted and the sign
                // is skipped further down like other punctuation.
                if (end > i + 1) {
                    i = emit(i, end, QStringLiteral("variable"));
                    continue;
                }
            }
            // A digit right after an identifier character does not start a number.
            if (c.isDigit() && (i == 0 || !isCodeIdentifierPart(s.at(i - 1)))) {
                i = emit(i, numberEnd(i), QStringLiteral("number"));
                continue;
            }
            // A dollar sign that is still here was not a variable, so it must not start a word
            // either.
            if (isCodeIdentifierStart(c) && c != QLatin1Char('$')) {
                int end = i + 1;
                while (end < n && isCodeIdentifierPart(s.at(end)) && s.at(end) != QLatin1Char('$')) ++end;
                const QString word = s.mid(i, end - i);
                const QString key = lang.caseInsensitive ? word.toLower() : word;
                QString cls;
                // Looks at the previous word before the word itself, so in "def print" the name is
                // a title and not a built-in.
                if (lang.definers.contains(lastWord)) {
                    cls = QStringLiteral("title");
                } else if (lang.keywords.contains(key)) {
                    cls = QStringLiteral("keyword");
                } else if (lang.literals.contains(key)) {
                    cls = QStringLiteral("literal");
                } else if (lang.types.contains(key)) {
                    cls = QStringLiteral("type");
                } else if (lang.builtIns.contains(key)) {
                    // The last choice for a word, and just at the start of a line: in the YAML
                    // line "name: x" the word name is a key, while x is not.
                    cls = QStringLiteral("built_in");
                } else if (lang.keysBeforeColon && onlySpaceBefore(i) && nextNonSpaceIs(end, QLatin1Char(':'))) {
                    cls = QStringLiteral("attr");
                }
                // Remembered even if the word has no class, so the link to a defining word lasts
                // for one word: in "class Foo Bar" Foo is a title and Bar is not.
                lastWord = key;
                if (cls.isEmpty()) {
                    i = end;
                } else {
                    i = emit(i, end, cls);
                }
                continue;
            }
            // Punctuation breaks the link to a defining word. In the Go text "func (r" the bracket
            // clears "func", so r is not taken for the function's name. Line breaks count as space
            // and keep the link.
            if (!c.isSpace()) lastWord.clear();
            ++i;
        }
        return tokens;
    }

private:
    // Records start, length and class, and returns where the scan goes on. That is at least one
    // past the start, even for an empty range, so the loop in run cannot stand still.
    int emit(int from, int to, const QString& cls) {
        if (to > from) tokens.append(CodeToken{from, to - from, cls});
        return std::max(to, from + 1);
    }

    /// The end of the number starting at `i`: hexadecimal "0x…", binary "0b…", or digits with
    /// underscores, an optional fraction and exponent, and a suffix of letters. Scanned by hand:
    /// code pasted into a chat can hold thousands of numbers.
    int numberEnd(int i) const {
        const int n = int(s.size());
        // Takes a position and checks the bounds itself; the lambda named digit further down takes
        // a character.
        const auto isDigit = [this, n](int k) { return k < n && s.at(k) >= QLatin1Char('0') && s.at(k) <= QLatin1Char('9'); };
        // Moves over accepted characters and underscores, and returns the first position that is
        // neither.
        const auto run = [this, n](int k, auto&& accept) {
            while (k < n && (accept(s.at(k)) || s.at(k) == QLatin1Char('_'))) ++k;
            return k;
        };
        if (s.at(i) == QLatin1Char('0') && i + 1 < n) {
            const QChar kind = s.at(i + 1).toLower();
            const auto isHex = [](QChar c) { return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')); };
            const auto isBinary = [](QChar c) { return c == QLatin1Char('0') || c == QLatin1Char('1'); };
            // The prefix counts if a hexadecimal digit or an underscore follows: "0x1F" is scanned
            // from its third character and ends at 4. Otherwise the text goes on to the decimal
            // rules.
            if (kind == QLatin1Char('x') && i + 2 < n && (isHex(s.at(i + 2)) || s.at(i + 2) == QLatin1Char('_')))
                return run(i + 2, isHex);
            if (kind == QLatin1Char('b') && i + 2 < n && (isBinary(s.at(i + 2)) || s.at(i + 2) == QLatin1Char('_')))
                return run(i + 2, isBinary);
        }
        const auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
        // Starts behind the first digit, so the result covers at least one character.
        // "1_000.5e-3f" is taken in four steps: "1_000" up to 5, ".5" up to 7, "e-3" up to 10 and
        // the suffix up to 11.
        int end = run(i + 1, digit);
        // A point belongs to the number only when a digit follows, so the range "0..10" gives the
        // numbers 0 and 10.
        if (end < n && s.at(end) == QLatin1Char('.') && isDigit(end + 1)) end = run(end + 2, digit);
        if (end < n && (s.at(end) == QLatin1Char('e') || s.at(end) == QLatin1Char('E'))) {
            // A separate position tries the exponent, and end moves once a digit is found. In
            // "1e+" it therefore stays at the "e", which the suffix loop then takes, leaving the
            // plus out.
            int k = end + 1;
            if (k < n && (s.at(k) == QLatin1Char('+') || s.at(k) == QLatin1Char('-'))) ++k;
            if (isDigit(k)) {
                while (isDigit(k)) ++k;
                end = k;
            }
        }
        while (end < n && ((s.at(end) >= QLatin1Char('a') && s.at(end) <= QLatin1Char('z')) ||
                           (s.at(end) >= QLatin1Char('A') && s.at(end) <= QLatin1Char('Z'))))
            ++end;
        return end;
    }

    bool startsLineComment(int i) const {
        for (const QString& marker : lang.lineComments) {
            // Near the end of the text the view is shorter than the marker and so does not match.
            if (QStringView(s).mid(i, marker.size()) != marker) continue;
            // In shells and YAML "#" starts a comment only after a space or at a line start.
            if (marker == QLatin1String("#") && i > 0 && !s.at(i - 1).isSpace()) continue;
            return true;
        }
        return false;
    }

    // The line break is not part of the range, so comment and preprocessor tokens stay within
    // their line.
    int lineEnd(int i) const {
        const qsizetype end = s.indexOf(QLatin1Char('\n'), i);
        return end < 0 ? int(s.size()) : int(end);
    }

    // Walks back to the line's start and lets dashes pass as well as spaces, so in the YAML item
    // "- name: x" the word name still counts as first on its line.
    bool onlySpaceBefore(int i) const {
        for (int k = i - 1; k >= 0 && s.at(k) != QLatin1Char('\n'); --k) {
            if (!s.at(k).isSpace() && s.at(k) != QLatin1Char('-')) return false;
        }
        return true;
    }

    // Skips spaces and tabs but no line breaks, so a colon on the next line does not make a key.
    bool nextNonSpaceIs(int i, QChar wanted) const {
        while (i < s.size() && (s.at(i) == QLatin1Char(' ') || s.at(i) == QLatin1Char('\t'))) ++i;
        return i < s.size() && s.at(i) == wanted;
    }

    // Returns the position behind the string that opens at i, including its closing quote if there
    // is one.
    int stringEnd(int i) const {
        const QChar quote = s.at(i);
        const int n = int(s.size());
        // An empty string "" has just two quotes in a row, fails this test and is closed by the
        // loop below. Inside triple quotes the search is for the next three quotes, without regard
        // to backslashes.
        if (lang.tripleQuotes && s.mid(i, 3) == QString(3, quote)) {
            const qsizetype close = s.indexOf(QString(3, quote), i + 3);
            return close < 0 ? n : int(close + 3);
        }
        const bool multiline = lang.multilineQuotes.contains(quote);
        for (int k = i + 1; k < n; ++k) {
            const QChar c = s.at(k);
            if (c == QLatin1Char('\\')) {
                // Skips the character after a backslash, so an escaped quote does not close the
                // string. An escaped line break is skipped too, which lets a one-line string go on
                // in the next line.
                ++k;
            } else if (c == quote) {
                return k + 1;
            } else if (c == QLatin1Char('\n') && !multiline) {
                // An unclosed string ends before the line break, so a stray quote does not colour
                // the lines below it.
                return k;
            }
        }
        return n;
    }

    const QString& s;
    const CodeLanguage& lang;
    // Filled by emit alone.
    QList<CodeToken> tokens;
};

}  // namespace

// Accepts aliases as highlightCode does, so a name that passes here gets a token list there.
bool isKnownCodeLanguage(const QString& language) { return codeLanguages().contains(canonicalCodeLanguage(language)); }

std::optional<QList<CodeToken>> highlightCode(const QString& source, const QString& language) {
    const auto found = codeLanguages().constFind(canonicalCodeLanguage(language));
    if (found == codeLanguages().constEnd()) return std::nullopt;
    // The lexer is a temporary that lives until the end of this statement, so its references to
    // source and to the static table hold for the whole run.
    return CodeLexer(source, *found).run();
}

}  // namespace ostrel
