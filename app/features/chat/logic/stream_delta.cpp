/*
 * Reads the JSON payloads of a streamed reply and folds their text into what has already arrived.
 * The functions keep no state and report absent or mistyped parts as empty results. The list
 * parseDeltaFragments() returns is in the form appendTextFragments() takes as its delta, and the
 * joining of neighbouring text happens only there.
 */
#include "app/features/chat/logic/stream_delta.h"

#include "app/framework/json/json.h"

namespace ostrel {

namespace {

// Turns a std::exception from the parser into an empty result, so one malformed element costs only
// itself and not the rest of its list.
std::optional<Fragment> readFragment(const Json& json) {
    try {
        return Fragment::fromJson(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

QString payloadMessageId(const Envelope& envelope, bool* typeError) {
    const Json& payload = *envelope.payload;
    const auto it = payload.find("message_id");
    // A null id counts as absent, so it does not raise `typeError`.
    if (it == payload.end() || it->is_null()) return {};
    if (!it->is_string()) {
        // The flag is raised here but never cleared, so the caller has to start it at false.
        if (typeError) *typeError = true;
        return {};
    }
    return it->get<QString>();
}

QList<Fragment> parseDeltaFragments(const Json& payload) {
    QList<Fragment> result;
    if (const Json* top = jsonArray(payload, "fragments")) {
        for (const Json& element : *top) {
            // A text element without a string "delta" is not dropped here; it goes on to the
            // general reader below.
            if (element.is_object() && jsonString(element, "kind") == QLatin1String("text")) {
                if (const auto delta = jsonOptString(element, "delta")) {
                    result.push_back(TextFragment{*delta});
                    continue;
                }
            }
            if (auto fragment = readFragment(element)) result.push_back(std::move(*fragment));
        }
        // A top-level array settles the matter even when it yielded nothing; the message body is
        // then not consulted.
        return result;
    }
    const Json* message = jsonObject(payload, "message");
    const Json* body = message ? jsonObject(*message, "body") : nullptr;
    const Json* fragments = body ? jsonArray(*body, "fragments") : nullptr;
    if (!fragments) return result;
    for (const Json& element : *fragments) {
        if (auto fragment = readFragment(element)) result.push_back(std::move(*fragment));
    }
    return result;
}

std::optional<Json> parseStreamingMeta(const Json& payload) {
    if (const Json* streaming = jsonObject(payload, "streaming")) return *streaming;
    if (const Json* message = jsonObject(payload, "message")) {
        if (const Json* streaming = jsonObject(*message, "streaming")) return *streaming;
    }
    return std::nullopt;
}

QList<Fragment> appendTextFragments(const QList<Fragment>& existing, const QList<Fragment>& delta) {
    QList<Fragment> result = existing;
    for (const Fragment& fragment : delta) {
        const TextFragment* added = fragment.as<TextFragment>();
        const TextFragment* last = result.isEmpty() ? nullptr : result.last().as<TextFragment>();
        // With "Hel" stored, a delta of "lo", a non-text fragment and "a" gives "Hello", that
        // fragment, then "a" on its own.
        if (added && last) {
            result.last() = TextFragment{last->text + added->text};
        } else {
            result.push_back(fragment);
        }
    }
    return result;
}

}  // namespace ostrel
