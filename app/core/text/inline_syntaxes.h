#pragma once

// The inline syntaxes of our own that the Markdown pass tries before the standard ones, at every
// position of a text run: bare web addresses, the mentions of one message, and slash commands,
// plain or in backticks. Links carry their meaning in the href ("mention:", "command:", or an
// address).
#include "app/core/text/url_autolink.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

struct Message;

/// What a syntax writes for a match: plain text, or a link with one text child.
struct InlineNode {
    QString text;
    /// Empty for plain text.
    QString href;

    bool isLink() const { return !href.isEmpty(); }
    static InlineNode plain(QString text) { return {std::move(text), {}}; }
    friend bool operator==(const InlineNode&, const InlineNode&) = default;
};

/// A pattern and its match handler. A match is consumed whatever the handler writes, so no later
/// syntax sees that text again.
class InlineSyntax {
public:
    virtual ~InlineSyntax() = default;
    virtual const QRegularExpression& pattern() const = 0;
    /// A quick filter: whether a match can begin with `c`.
    virtual bool mayStartWith(QChar c) const = 0;
    /// The nodes for `match`, found in `run` (which gives the characters around it).
    virtual QList<InlineNode> onMatch(const QString& run, const QRegularExpressionMatch& match) const = 0;
};

/// The first syntax of `syntaxes` whose pattern matches `run` anchored at `position`, with its
/// nodes and the length it consumes; none when no syntax matches there.
struct InlineSyntaxHit {
    QList<InlineNode> nodes;
    int length = 0;
};
std::optional<InlineSyntaxHit> matchInlineSyntaxAt(const QList<const InlineSyntax*>& syntaxes, const QString& run,
                                                   int position, QRegularExpression::MatchOptions options = {});

/// Bare "http", "https" and "ftp" addresses: a host with at least one dot, and no trailing
/// sentence punctuation. The link shows the address as typed; its href is the address
/// percent-encoded as a full URI. The same pattern finds the first address of a text for link
/// previews, so the draft's preview and the rendered link always agree.
class RendererUrlAutolinkSyntax final : public UrlAutolinkSyntax, public InlineSyntax {
public:
    /// The shared compiled pattern (case-insensitive).
    static const QRegularExpression& sharedPattern();
    static QString encodeFullUri(const QString& address);

    std::optional<QString> firstUrlIn(const QString& text) const override;
    const QRegularExpression& pattern() const override { return sharedPattern(); }
    bool mayStartWith(QChar c) const override;
    QList<InlineNode> onMatch(const QString& run, const QRegularExpressionMatch& match) const override;
};

/// The "@name" runs of one message, linked to "mention:" + the account of that name.
class MentionSyntax final : public InlineSyntax {
public:
    /// The syntax of `message`'s mention fragments (the longest name wins); null when none has a
    /// display name.
    static std::unique_ptr<MentionSyntax> forMessage(const Message& message);

    const QRegularExpression& pattern() const override { return m_pattern; }
    bool mayStartWith(QChar c) const override { return c == QLatin1Char('@'); }
    QList<InlineNode> onMatch(const QString& run, const QRegularExpressionMatch& match) const override;

private:
    MentionSyntax(QRegularExpression pattern, QHash<QString, QString> hrefs);

    QRegularExpression m_pattern;
    QHash<QString, QString> m_hrefs;
};

/// "/command" with the argument words "session", "always", "allow-once" and "allow-always";
/// paths, addresses, file names and quoted text stay plain.
class SlashCommandSyntax final : public InlineSyntax {
public:
    const QRegularExpression& pattern() const override;
    bool mayStartWith(QChar c) const override { return c == QLatin1Char('/'); }
    QList<InlineNode> onMatch(const QString& run, const QRegularExpressionMatch& match) const override;
};

/// A command of up to four words inside one pair of backticks: a command link instead of code.
class BacktickCommandSyntax final : public InlineSyntax {
public:
    const QRegularExpression& pattern() const override;
    bool mayStartWith(QChar c) const override { return c == QLatin1Char('`'); }
    QList<InlineNode> onMatch(const QString& run, const QRegularExpressionMatch& match) const override;
};

/// True for an href that is present and starts with "mention:".
bool isMentionHref(const std::optional<QString>& href);
/// True for an href that starts with "command:".
bool isCommandHref(const QString& href);

}  // namespace ostrel
