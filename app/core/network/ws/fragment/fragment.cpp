/*
 * Converts message fragments between JSON and a variant of typed values. Fragment::fromJson picks
 * the type from the "kind" string, and Fragment::toJson visits the variant and writes the matching
 * object; the list functions apply these two to each item. An object with a kind not handled here
 * is kept whole, so it can be written back as it came. Malformed structure, such as a missing
 * "kind" or a media fragment without a string "url", throws FormatException.
 */
#include "app/core/network/ws/fragment/fragment.h"

#include "app/core/models/format_exception.h"
#include "app/core/models/json_fields.h"
#include "app/core/utils/display_name.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

std::optional<qint64> optNumberLenient(const Json& object, std::string_view key) {
    const Json* value = jsonfields::present(object, key);
    return value ? jsonfields::truncatedNumber(*value) : std::nullopt;
}

// An unset value leaves the key out instead of writing null; a set but empty string is still
// written.
void putOpt(Json& json, const char* key, const std::optional<QString>& value) {
    if (value) json[key] = *value;
}

void putOpt(Json& json, const char* key, const std::optional<qint64>& value) {
    if (value) json[key] = *value;
}

MediaFragment mediaFromJson(const Json& json, const QString& kind) {
    const Json* url = jsonfields::present(json, "url");
    if (!url || !url->is_string())
        throw FormatException(QStringLiteral("%1 fragment: \"url\" must be a string").arg(kind));
    MediaFragment media;
    media.kind = kind;
    media.url = url->get<QString>();
    // A peer's file name is shown and later saved: marks that reorder it must not disguise it.
    if (std::optional<QString> name = jsonOptString(json, "name")) media.name = withoutInvisibleControls(*name);
    media.mime = jsonOptString(json, "mime");
    media.size = optNumberLenient(json, "size");
    media.width = optNumberLenient(json, "width");
    media.height = optNumberLenient(json, "height");
    media.duration = optNumberLenient(json, "duration");
    return media;
}

}  // namespace

// The copy drops localPath whatever the changes hold. An unset duration keeps the current one, so
// a duration cannot be cleared this way.
MediaFragment MediaFragment::copyWith(const Changes& changes) const {
    MediaFragment copy = *this;
    copy.localPath.reset();
    if (changes.duration) copy.duration = changes.duration;
    return copy;
}

// Fragment::fromJson routes by this exact, case-sensitive match: "image" is read as media, while
// "Image" becomes an UnsupportedFragment.
bool MediaFragment::isMediaKind(const QString& kind) {
    return kind == QLatin1String("image") || kind == QLatin1String("file") || kind == QLatin1String("audio") ||
           kind == QLatin1String("video");
}

LinkPreviewFragment LinkPreviewFragment::fromJson(const Json& json) {
    LinkPreviewFragment preview;
    preview.url = jsonString(json, "url");
    // The metadata is a JSON object serialized into the "text" string, so it is parsed a second
    // time: a text of {"title":"A"} sets title to A. With an empty text only the url is filled in.
    const QString text = jsonString(json, "text");
    if (text.isEmpty()) return preview;
    // Metadata that does not decode to an object is dropped, never an error.
    const auto meta = parseJsonObject(text.toUtf8());
    if (!meta) return preview;
    preview.title = jsonOptString(*meta, "title");
    preview.description = jsonOptString(*meta, "description");
    preview.imageUrl = jsonOptString(*meta, "image_url");
    preview.siteName = jsonOptString(*meta, "site_name");
    return preview;
}

// Fragment::fromJson has checked that "kind" is a string before it builds this type, so the lookup
// finds one.
QString UnsupportedFragment::kind() const { return jsonString(*raw, "kind"); }

Fragment Fragment::fromJson(const Json& json) {
    if (!json.is_object()) throw FormatException(QStringLiteral("fragment: expected a JSON object"));
    const auto kindIt = json.find("kind");
    if (kindIt == json.end() || !kindIt->is_string())
        throw FormatException(QStringLiteral("fragment: \"kind\" must be a string"));
    const QString kind = kindIt->get<QString>();

    if (kind == QLatin1String("text")) return TextFragment{jsonString(json, "text")};
    if (kind == QLatin1String("link_preview")) return LinkPreviewFragment::fromJson(json);
    if (kind == QLatin1String("mention"))
        return MentionFragment{jsonOptString(json, "user_id"), sanitizeDisplayNameOrNull(jsonOptString(json, "display"))};
    if (MediaFragment::isMediaKind(kind)) return mediaFromJson(json, kind);
    // Copies the entire object, including members this code does not understand, so toJson can
    // return them.
    return UnsupportedFragment{JsonValue(json)};
}

Json Fragment::toJson() const {
    struct Writer {
        Json operator()(const TextFragment& f) const { return Json{{"kind", "text"}, {"text", f.text}}; }
        Json operator()(const MentionFragment& f) const {
            Json json{{"kind", "mention"}};
            putOpt(json, "user_id", f.userId);
            putOpt(json, "display", f.display);
            return json;
        }
        Json operator()(const MediaFragment& f) const {
            // localPath is not written, so it does not survive a round trip through JSON.
            Json json{{"kind", f.kind}, {"url", f.url}};
            putOpt(json, "name", f.name);
            putOpt(json, "mime", f.mime);
            putOpt(json, "size", f.size);
            putOpt(json, "width", f.width);
            putOpt(json, "height", f.height);
            putOpt(json, "duration", f.duration);
            return json;
        }
        Json operator()(const LinkPreviewFragment& f) const {
            Json meta = Json::object();
            putOpt(meta, "title", f.title);
            putOpt(meta, "description", f.description);
            putOpt(meta, "image_url", f.imageUrl);
            putOpt(meta, "site_name", f.siteName);
            // The metadata goes out as a string, not a nested object. With no field set it is
            // "{}", which reads back as a preview with only its url.
            return Json{{"kind", "link_preview"}, {"url", f.url}, {"text", dumpJsonString(meta)}};
        }
        Json operator()(const UnsupportedFragment& f) const { return *f.raw; }
    };
    // Each alternative of the variant needs a matching Writer overload, or this does not compile.
    return std::visit(Writer{}, m_value);
}

QList<Fragment> fragmentsFromJson(const Json& json) {
    QList<Fragment> fragments;
    if (!json.is_array()) return fragments;
    fragments.reserve(qsizetype(json.size()));
    // One item that throws ends the whole read, and the fragments already decoded are lost; a
    // non-array, by contrast, gives an empty list.
    for (const Json& item : json) fragments.push_back(Fragment::fromJson(item));
    return fragments;
}

Json fragmentsToJson(const QList<Fragment>& fragments) {
    // Starting from an explicit array makes an empty list come out as [] and not null.
    Json array = Json::array();
    for (const Fragment& fragment : fragments) array.push_back(fragment.toJson());
    return array;
}

}  // namespace ostrel
