#pragma once

// A small lexer for the languages people paste into chats most, naming each token with the class
// names highlight themes use ("keyword", "string", "comment", "number", "title", ...).
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct CodeToken {
    int start = 0;
    int length = 0;
    QString className;
    friend bool operator==(const CodeToken&, const CodeToken&) = default;
};

/// Whether `language` (a name or alias such as "py", "ts", "c++", "sh"; any case) is known.
bool isKnownCodeLanguage(const QString& language);

/// The classed tokens of `source`, in order and not overlapping; text between them is plain.
/// None for a language that is not known.
std::optional<QList<CodeToken>> highlightCode(const QString& source, const QString& language);

}  // namespace ostrel
