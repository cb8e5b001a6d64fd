/*
 * Turns an entry index and arguments into text by walking the language's tables. An entry is
 * either fixed text, returned by fixedText(), or a range of nodes that formatMessage() hands to
 * render(), which appends piece after piece to one string and descends into the chosen case of a
 * plural or select. An entry the language lacks is asked of the fallback under the same index, and
 * the end of that chain yields an empty string. formatEntry() checks index and arguments first;
 * the two private methods read the tables unchecked and rely on their caller for both.
 */
#include "app/l10n/app_localizations.h"

#include "app/framework/errors/app_exception.h"
#include "app/l10n/catalogue_data.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

namespace ostrel {

namespace {

// Copies nothing: the view points into the table and counts UTF-16 units, so no terminating zero
// is needed.
QStringView view(const l10n::TextRef& ref) {
    return QStringView(ref.data, ref.size);
}

bool validIndex(int index) {
    return index >= 0 && index < l10n::kEntryCount;
}

}  // namespace

// `data` and `fallback` are borrowed and must outlive the catalogue. `pluralRules` stays null when
// ICU could not supply rules for the locale.
struct AppLocalizations::Private {
    QString localeName;
    const l10n::CatalogueData* data;
    const AppLocalizations* fallback;
    std::unique_ptr<icu::PluralRules> pluralRules;

    // Without rules each number counts as "other". The keyword is a local ICU string, so its
    // UTF-16 buffer is copied into the result. English rules give "one" for 1 and "other" for 5.
    QString pluralCategory(qint64 n) const {
        if (!pluralRules) return QStringLiteral("other");
        const icu::UnicodeString keyword = pluralRules->select(static_cast<double>(n));
        return QString(reinterpret_cast<const QChar*>(keyword.getBuffer()), keyword.length());
    }

    void render(QString& out, quint32 first, quint32 count, std::span<const MessageArg> args) const;
    const l10n::Case* chooseCase(const l10n::Node& node, const MessageArg& arg) const;
};

// An exact selector beats the plural category. With the cases "=1", "one" and "other" in English,
// 1 takes "=1", 7 finds no "=7" and takes "other", and without the "=1" case 1 would take "one". A
// select compares the argument's whole text, case-sensitively.
const l10n::Case* AppLocalizations::Private::chooseCase(const l10n::Node& node, const MessageArg& arg) const {
    const l10n::Case* begin = data->cases + node.firstCase;
    const l10n::Case* end = begin + node.caseCount;
    auto find = [&](QStringView selector) -> const l10n::Case* {
        for (const l10n::Case* c = begin; c != end; ++c) {
            if (view(c->selector) == selector) return c;
        }
        return nullptr;
    };
    const l10n::Case* chosen = nullptr;
    if (node.kind == l10n::NodeKind::plural) {
        // A text argument is parsed as a number; text that does not parse counts as 0.
        const qint64 n = arg.isNumber() ? arg.number() : arg.text().toLongLong();
        chosen = find(QString(u'=' + QString::number(n)));
        if (!chosen) chosen = find(pluralCategory(n));
    } else {
        chosen = find(arg.toString());
    }
    // Every branch has an "other" case; the generator refuses messages without one.
    return chosen ? chosen : find(u"other");
}

// The node table is flat: a case names another range of the same table, so the recursion passes
// the same `args` and goes on appending to the same `out`. `args[node.arg]` is not range-checked
// here.
void AppLocalizations::Private::render(QString& out, quint32 first, quint32 count,
                                       std::span<const MessageArg> args) const {
    for (quint32 i = first; i < first + count; ++i) {
        const l10n::Node& node = data->nodes[i];
        switch (node.kind) {
        case l10n::NodeKind::text:
            out += view(node.text);
            break;
        case l10n::NodeKind::arg: {
            const MessageArg& arg = args[node.arg];
            if (arg.isNumber()) {
                out += QString::number(arg.number());
            } else {
                out += arg.text();
            }
            break;
        }
        case l10n::NodeKind::plural:
        case l10n::NodeKind::select:
            if (const l10n::Case* c = chooseCase(node, args[node.arg])) render(out, c->firstNode, c->nodeCount, args);
            break;
        }
    }
}

AppLocalizations::AppLocalizations(QString localeName, const l10n::CatalogueData& data, const AppLocalizations* fallback)
    : d(std::make_unique<Private>()) {
    // The name is moved before the rules are built, so ICU must be given `d->localeName`; the
    // parameter no longer holds it.
    d->localeName = std::move(localeName);
    d->data = &data;
    d->fallback = fallback;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale(d->localeName.toUtf8().constData()), status));
    // A failure is not an error for the catalogue: it still works, with pluralCategory() answering
    // "other".
    if (U_SUCCESS(status)) d->pluralRules = std::move(rules);
}

AppLocalizations::~AppLocalizations() = default;

const QString& AppLocalizations::localeName() const {
    return d->localeName;
}

QString AppLocalizations::fixedText(int index) const {
    const l10n::Message& message = d->data->messages[index];
    // The pointer decides, not the size: a fixed text that is empty but has data is this
    // language's own and does not go to the fallback.
    if (message.fixed.data) {
        // The tables are static data of this library, so the text can be shared without a copy.
        return QString::fromRawData(reinterpret_cast<const QChar*>(message.fixed.data), message.fixed.size);
    }
    return d->fallback ? d->fallback->fixedText(index) : QString();
}

QString AppLocalizations::formatMessage(int index, std::span<const MessageArg> args) const {
    const l10n::Message& message = d->data->messages[index];
    if (message.nodeCount == 0) {
        // The fallback formats with its own plural rules, which belong to the text it holds.
        return d->fallback ? d->fallback->formatMessage(index, args) : QString();
    }
    QString out;
    d->render(out, message.firstNode, message.nodeCount, args);
    return out;
}

int AppLocalizations::entryCount() {
    return l10n::kEntryCount;
}

QString AppLocalizations::entryName(int index) {
    return validIndex(index) ? view(l10n::kEntryInfos[index].name).toString() : QString();
}

// A linear, case-sensitive scan over the whole catalogue, so keep the index when the same entry is
// needed repeatedly.
int AppLocalizations::entryIndex(QStringView name) {
    for (int i = 0; i < l10n::kEntryCount; ++i) {
        if (view(l10n::kEntryInfos[i].name) == name) return i;
    }
    return -1;
}

// An invalid index gives the same empty list as an entry without placeholders.
QList<MessagePlaceholder> AppLocalizations::entryPlaceholders(int index) {
    QList<MessagePlaceholder> out;
    if (!validIndex(index)) return out;
    const l10n::EntryInfo& info = l10n::kEntryInfos[index];
    for (quint32 i = 0; i < info.placeholderCount; ++i) {
        const l10n::Placeholder& p = l10n::kPlaceholderInfos[info.firstPlaceholder + i];
        out.append({view(p.name).toString(), p.type == l10n::PlaceholderType::integer});
    }
    return out;
}

// The checks come before formatting because render() indexes `args` directly. They run in the
// order index, count, kind, and the first mismatch throws. For an entry with one integer
// placeholder, an empty list fails on the count, and a text fails on the kind, reported as
// argument 1.
QString AppLocalizations::formatEntry(int index, std::span<const MessageArg> args) const {
    if (!validIndex(index)) throw AppException(QStringLiteral("no catalogue entry at index %1").arg(index));
    const l10n::EntryInfo& info = l10n::kEntryInfos[index];
    if (args.size() != info.placeholderCount) {
        throw AppException(QStringLiteral("catalogue entry %1 takes %2 arguments, not %3")
                               .arg(view(info.name).toString())
                               .arg(info.placeholderCount)
                               .arg(args.size()));
    }
    for (quint32 i = 0; i < info.placeholderCount; ++i) {
        const bool wantsNumber = l10n::kPlaceholderInfos[info.firstPlaceholder + i].type == l10n::PlaceholderType::integer;
        if (args[i].isNumber() != wantsNumber) {
            throw AppException(QStringLiteral("catalogue entry %1: argument %2 must be %3")
                                   .arg(view(info.name).toString())
                                   .arg(i + 1)
                                   .arg(wantsNumber ? QStringLiteral("a number") : QStringLiteral("a text")));
        }
    }
    // The placeholder count comes from the table shared by all languages, so the choice between
    // fixed text and nodes is the same in each of them.
    return info.placeholderCount == 0 ? fixedText(index) : formatMessage(index, args);
}

// Looks at this catalogue's table alone, using the same two marks of absence that send fixedText()
// and formatMessage() to the fallback.
bool AppLocalizations::hasOwnText(int index) const {
    if (!validIndex(index)) return false;
    const l10n::Message& message = d->data->messages[index];
    return message.fixed.data != nullptr || message.nodeCount != 0;
}

}  // namespace ostrel
