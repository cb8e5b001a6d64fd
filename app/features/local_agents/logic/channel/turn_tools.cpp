#include "app/features/local_agents/logic/channel/turn_tools.h"

#include "app/framework/json/json.h"

namespace ostrel {

namespace {

class NeverStartingToolServer final : public TurnToolServer {
public:
    QStringList toolNamesFor(const LocalAgentHost&) const override { return {}; }
    QCoro::Task<bool> start() override { co_return false; }
    QString mintToken() override { return {}; }
    void grant(const QString&, TurnToolHandler) override {}
    void grantListing(const QString&) override {}
    void revoke(const QString&) override {}
    bool toolSurfaceMounted(const QString&) const override { return false; }
    QUrl endpoint() const override { return {}; }
    void close() override {}
};

}  // namespace

std::unique_ptr<TurnToolServer> makeNeverStartingToolServer() { return std::make_unique<NeverStartingToolServer>(); }

QStringList readPageUrls(const JsonValue& arguments) {
    QStringList urls;
    if (!arguments.isObject()) return urls;
    const Json& object = arguments.get();
    // Presence decides, not content: {"urls": null, "url": "a"} selects the null and gives an
    // empty list, since "url" is looked up only when the "urls" key is missing.
    const auto urlsField = object.find("urls");
    const Json* value = nullptr;
    if (urlsField != object.end()) {
        value = &*urlsField;
    } else if (const auto urlField = object.find("url"); urlField != object.end()) {
        value = &*urlField;
    }
    if (!value) return urls;
    // Elements that are not strings are kept as their JSON text, so [" a ", null, 7] gives "a" and
    // "7"; null becomes empty and is dropped by the callers.
    const auto textOf = [](const Json& element) -> QString {
        if (element.is_string()) return element.get<QString>().trimmed();
        if (element.is_null()) return {};
        return QString::fromStdString(element.dump()).trimmed();
    };
    // A single string counts as a list of one. A number, object, boolean or null at this level
    // adds nothing.
    if (value->is_string()) {
        if (const QString url = textOf(*value); !url.isEmpty()) urls.push_back(url);
    } else if (value->is_array()) {
        for (const Json& element : *value) {
            if (const QString url = textOf(element); !url.isEmpty()) urls.push_back(url);
        }
    }
    return urls;
}

}  // namespace ostrel
