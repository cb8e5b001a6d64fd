/*
 * Turns the JSON text of a settings form into sections of typed items, and holds the small numeric
 * rules its rows need. Parsing goes down from document to section to item, and a bad entry is
 * skipped at its own level, so its neighbours are still read. The item's type word is resolved
 * first because it decides how the value is converted. The results are plain copies that keep no
 * reference to the JSON.
 */
#include "app/core/widgets/manage_config_document.h"

#include "app/core/models/json_fields.h"
#include "app/framework/json/json.h"

#include <QDebug>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {

// The match is exact and case-sensitive, so "Toggle" becomes unknown. Such an item is kept, with
// its word in typeName, so a row can still name it.
ManageConfigItemType manageConfigTypeOf(const QString& word) {
    if (word == u"text") return ManageConfigItemType::text;
    if (word == u"toggle") return ManageConfigItemType::toggle;
    if (word == u"select") return ManageConfigItemType::select;
    if (word == u"slider") return ManageConfigItemType::slider;
    if (word == u"input") return ManageConfigItemType::input;
    if (word == u"action") return ManageConfigItemType::action;
    return ManageConfigItemType::unknown;
}

// A missing or unrecognised style falls back to primary.
ManageConfigActionStyle manageConfigStyleOf(const QString& word) {
    if (word == u"warning") return ManageConfigActionStyle::warning;
    if (word == u"danger") return ManageConfigActionStyle::danger;
    return ManageConfigActionStyle::primary;
}

std::optional<ManageConfigItem> readManageConfigItem(const Json& raw, int sectionIndex, int itemIndex) {
    if (!raw.is_object()) {
        qWarning().noquote() << "manage config: item" << itemIndex << "of section" << sectionIndex
                             << "is not an object; left out";
        return std::nullopt;
    }
    const std::optional<QString> id = jsonOptString(raw, "id");
    if (!id || id->isEmpty()) {
        qWarning().noquote() << "manage config: item" << itemIndex << "of section" << sectionIndex
                             << "has no text id; left out";
        return std::nullopt;
    }
    ManageConfigItem item;
    item.id = *id;
    // An item without a type is treated as text, which differs from an item with an unrecognised
    // type.
    item.typeName = jsonOptString(raw, "type").value_or(QStringLiteral("text"));
    item.type = manageConfigTypeOf(item.typeName);
    item.label = jsonString(raw, "label");
    const auto field = raw.find("value");
    // Stays null when the key is absent, which the toggle case below reads as off.
    const Json* value = field == raw.end() ? nullptr : &*field;
    switch (item.type) {
    case ManageConfigItemType::text:
    case ManageConfigItemType::select:
    case ManageConfigItemType::input: item.value = jsonfields::textForm(value); break;
    // Only a JSON true switches it on; the number 1 or the string "true" reads as off.
    case ManageConfigItemType::toggle: item.value = value && value->is_boolean() && value->get<bool>(); break;
    case ManageConfigItemType::slider: item.value = jsonDouble(raw, "value").value_or(0.0); break;
    case ManageConfigItemType::action:
    case ManageConfigItemType::unknown: break;
    }
    item.description = jsonOptString(raw, "description");
    if (const Json* options = jsonArray(raw, "options")) {
        for (const Json& option : *options) item.options.append(jsonfields::textForm(&option));
    }
    item.min = jsonDouble(raw, "min").value_or(0.0);
    item.max = jsonDouble(raw, "max").value_or(1.0);
    item.step = jsonDouble(raw, "step").value_or(0.1);
    item.placeholder = jsonString(raw, "placeholder");
    item.style = manageConfigStyleOf(jsonString(raw, "style"));
    item.confirm = jsonOptString(raw, "confirm");
    return item;
}

}  // namespace

QList<ManageConfigSection> parseManageConfig(const QString& jsonText) {
    QList<ManageConfigSection> sections;
    const std::optional<Json> document = parseJsonObject(jsonText.toUtf8());
    if (!document) return sections;
    const Json* rawSections = jsonArray(*document, "sections");
    if (!rawSections) return sections;
    int sectionIndex = 0;
    for (const Json& rawSection : *rawSections) {
        if (!rawSection.is_object()) {
            qWarning().noquote() << "manage config: section" << sectionIndex << "is not an object; left out";
            // Counted for skipped sections too, so the indexes in the log are positions in the
            // document and not in the returned list. Items are counted the same way.
            ++sectionIndex;
            continue;
        }
        ManageConfigSection section;
        section.title = jsonString(rawSection, "title");
        if (const Json* rawItems = jsonArray(rawSection, "items")) {
            int itemIndex = 0;
            for (const Json& rawItem : *rawItems) {
                if (std::optional<ManageConfigItem> item = readManageConfigItem(rawItem, sectionIndex, itemIndex)) {
                    section.items.append(std::move(*item));
                }
                ++itemIndex;
            }
        }
        // A section whose items are missing or were all dropped is still returned, with its title
        // and an empty list.
        sections.append(std::move(section));
        ++sectionIndex;
    }
    return sections;
}

int manageConfigSliderDivisions(double min, double max, double step) {
    // Written as a negation so that a NaN step is rejected along with zero and negative ones.
    if (!(step > 0)) return 0;
    // A range of 0 to 1 with step 0.1 gives 10. A step that does not fit is rounded to a whole
    // count: 0.3 gives 3.33, so 3 divisions of a third each.
    const double stops = std::round((max - min) / step);
    // Covers an empty or reversed range and one that is infinite or NaN, where the slider moves
    // freely.
    if (!std::isfinite(stops) || stops <= 0) return 0;
    // Converting a double beyond the range of int is undefined, so so large a count is treated as
    // no divisions.
    return stops > double(std::numeric_limits<int>::max()) ? 0 : int(stops);
}

QString manageConfigValueText(const ManageConfigItem& item, const QVariant& value) {
    // The slider's number is written with a decimal even when whole: 3 becomes "3.0".
    if (item.type == ManageConfigItemType::slider) return QString::number(value.toDouble(), 'f', 1);
    return value.toString();
}

}  // namespace ostrel
