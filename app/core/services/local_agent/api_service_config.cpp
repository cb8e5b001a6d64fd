/*
 * Keeps the configured model services and their daily usage in one JSON file, with the API keys
 * held apart in a secure store. Every operation on that data starts in loadedTurn, which waits for
 * the queue, reads the file again if its stamp changed and returns a turn that the operation holds
 * until it ends. Readers then copy out of the shared State, while writers change State and call
 * flush, which settles the keys first and replaces the whole file afterwards. A flush that fails
 * marks State as not loaded, so the next operation starts from the file again.
 */
#include "app/core/services/local_agent/api_service_config.h"

#include "app/core/network/secure_store/secure_store.h"
#include "app/core/services/local_agent/store_file.h"
#include "app/framework/async/turn_queue.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/time/clock.h"

#include <QDebug>
#include <QFile>
#include <QSet>
#include <sys/stat.h>

namespace ostrel {

namespace {

/// A stored value as text: strings as they are, anything else as its JSON form.
QString apiServiceTextForm(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string&>());
    return dumpJsonString(value);
}

// Items that are not strings are kept as text, so ["a", 5] gives "a" and "5".
QStringList apiServiceTextList(const Json& json, const char* key) {
    QStringList list;
    if (const Json* array = jsonArray(json, key)) {
        for (const Json& item : *array) list.push_back(apiServiceTextForm(item));
    }
    return list;
}

/// Modification time, size and inode: an atomic replacement changes the inode even when the
/// other two happen to match.
std::optional<QString> apiServicesFileStamp(const QString& path) {
    // A file that is missing or cannot be examined has no stamp. Two absent stamps compare equal,
    // so a store without a file is not loaded again at each operation, while creating or deleting
    // the file counts as a change.
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    return QStringLiteral("%1.%2|%3|%4")
        .arg(qint64(info.st_mtim.tv_sec))
        .arg(qint64(info.st_mtim.tv_nsec))
        .arg(qint64(info.st_size))
        .arg(quint64(info.st_ino));
}

}  // namespace

// --- ApiServiceConfig and ApiUsageDay ---------------------------------------------------------

bool ApiServiceConfig::isConfigured() const {
    // The key is not asked for, so an endpoint that needs none can count as configured.
    return !baseUrl.trimmed().isEmpty() && !defaultModel.trimmed().isEmpty();
}

QString ApiServiceConfig::keyTail() const {
    const QString key = apiKey.trimmed();
    if (key.isEmpty()) return QString();
    // The last line would show a key this short whole, so it gets a fixed mask that does not tell
    // its length either: "abcd" gives the mask, "abcde" gives "bcde".
    if (key.size() <= 4) return QStringLiteral("••••");
    return key.right(4);
}

// The first entry with this id decides, and a model that is not listed counts as taking no images.
bool ApiServiceConfig::visionFor(const QString& model) const {
    for (const auto& [id, vision] : visionByModel) {
        if (id == model) return vision;
    }
    return false;
}

// Only fields set in the changes are replaced, and a set but empty value still replaces: an empty
// list clears the known models, an absent one keeps them. The address, the key and the default
// model cannot be changed this way.
ApiServiceConfig ApiServiceConfig::copyWith(const Changes& changes) const {
    ApiServiceConfig next = *this;
    if (changes.dailyTokenCap) next.dailyTokenCap = *changes.dailyTokenCap;
    if (changes.displayName) next.displayName = *changes.displayName;
    if (changes.knownEfforts) next.knownEfforts = *changes.knownEfforts;
    if (changes.knownModels) next.knownModels = *changes.knownModels;
    if (changes.supportsTools) next.supportsTools = *changes.supportsTools;
    if (changes.visionByModel) next.visionByModel = *changes.visionByModel;
    return next;
}

ApiServiceConfig ApiServiceConfig::fromJson(const Json& json) {
    ApiServiceConfig config;
    config.baseUrl = jsonString(json, "base_url").trimmed();
    config.displayName = jsonString(json, "display_name").trimmed();
    config.apiKey = jsonString(json, "api_key");
    config.defaultModel = jsonString(json, "default_model").trimmed();
    // The cap is read through its text form, so 20000 and "20000" both load. Text that is no whole
    // number, such as 1.5, and values of zero or below leave the default cap in place.
    if (json.is_object() && json.contains("daily_token_cap")) {
        bool ok = false;
        const qint64 cap = apiServiceTextForm(json["daily_token_cap"]).toLongLong(&ok);
        if (ok && cap > 0) config.dailyTokenCap = cap;
    }
    config.knownModels = apiServiceTextList(json, "known_models");
    config.knownEfforts = apiServiceTextList(json, "known_efforts");
    if (json.is_object() && json.contains("supports_tools") && json["supports_tools"].is_boolean())
        config.supportsTools = json["supports_tools"].get<bool>();
    // A value other than JSON true counts as no vision, but the model keeps its entry.
    if (const Json* vision = jsonObject(json, "vision_by_model")) {
        for (const auto& [model, value] : vision->items())
            config.visionByModel.push_back({QString::fromStdString(model), value.is_boolean() && value.get<bool>()});
    }
    return config;
}

Json ApiServiceConfig::toJson() const {
    Json json = Json::object();
    json["base_url"] = baseUrl;
    json["display_name"] = displayName;
    json["default_model"] = defaultModel;
    json["daily_token_cap"] = dailyTokenCap;
    json["known_models"] = knownModels;
    // An empty list is left out, and fromJson gives an empty list for the absent member, so
    // nothing changes on the way back.
    if (!knownEfforts.isEmpty()) json["known_efforts"] = knownEfforts;
    Json vision = Json::object();
    for (const auto& [model, value] : visionByModel) vision[model.toStdString()] = value;
    json["vision_by_model"] = std::move(vision);
    json["supports_tools"] = supportsTools;
    return json;
}

// Converts to local time first, so a new day starts at local midnight. Stored days are matched by
// comparing this text, so its format must stay the same between builds.
QString ApiUsageDay::todayKey(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

ApiUsageDay ApiUsageDay::fromJson(const Json& json) {
    return {jsonString(json, "date"), jsonIntOr(json, "turns", 0), jsonIntOr(json, "tokens", 0)};
}

Json ApiUsageDay::toJson() const {
    Json json = Json::object();
    json["date"] = date;
    json["turns"] = turns;
    json["tokens"] = tokens;
    return json;
}

// --- ApiServiceStore --------------------------------------------------------------------------

struct ApiServiceStore::StoreTurn {
    explicit StoreTurn(const TurnQueue& queue) : turn(queue) {}
    // Owning this object is owning the queue's turn, and destroying it lets the next operation in.
    const TurnQueue::Turn turn;
};

struct ApiServiceStore::State {
    std::shared_ptr<SecureStore> secrets;
    std::shared_ptr<const Clock> clock;
    QString path;
    // Declared before the queue, which is constructed with its address.
    QObject context;
    TurnQueue queue{&context};

    bool loaded = false;
    // Stamp of the file as last loaded or written, absent when there was no file.
    std::optional<QString> stamp;
    // The file held text that is no JSON object. It stays where it is until flush sets it aside.
    bool undecodable = false;
    QList<std::pair<QString, ApiServiceConfig>> services;
    QList<std::pair<QString, ApiUsageDay>> usage;
    /// Members that do not load, written back as they were.
    QList<std::pair<QString, Json>> keptServices;
    QList<std::pair<QString, Json>> keptUsage;
    /// The keys as last read from or written to the secure store; a service never seen is absent.
    QHash<QString, QString> knownKeys;
    /// Services removed since the last write, whose keys go with the next one.
    QSet<QString> removedKeys;

    // The pointer leads into the list, so it is good only until services changes and must not be
    // kept past the caller's turn.
    ApiServiceConfig* service(const QString& id) {
        for (auto& [serviceId, config] : services) {
            if (serviceId == id) return &config;
        }
        return nullptr;
    }
};

ApiServiceStore::ApiServiceStore(std::shared_ptr<SecureStore> secrets, std::shared_ptr<const Clock> clock, QString path)
    : m_state(std::make_shared<State>()) {
    m_state->secrets = std::move(secrets);
    m_state->clock = std::move(clock);
    m_state->path = path.isEmpty() ? AppPaths::supportDir() + QStringLiteral("/api_services.json") : std::move(path);
}

ApiServiceStore::~ApiServiceStore() = default;

QString ApiServiceStore::path() const { return m_state->path; }

QString ApiServiceStore::apiKeyKey(const QString& id) {
    return QStringLiteral("api_service.") + id + QStringLiteral(".api_key");
}

QCoro::Task<QList<std::pair<QString, ApiServiceConfig>>> ApiServiceStore::readAll() {
    // The coroutine owns a share of State and does not use the store object after a wait, so an
    // operation already under way can finish after the store is destroyed.
    const std::shared_ptr<State> state = m_state;
    auto taking = loadedTurn(state);
    const std::unique_ptr<StoreTurn> turn = co_await std::move(taking);
    // A named copy: QCoro moves from an lvalue given to co_return, which would empty the store.
    QList<std::pair<QString, ApiServiceConfig>> services = state->services;
    co_return services;
}

QCoro::Task<std::optional<ApiServiceConfig>> ApiServiceStore::read(QString id) {
    const std::shared_ptr<State> state = m_state;
    auto taking = loadedTurn(state);
    const std::unique_ptr<StoreTurn> turn = co_await std::move(taking);
    const ApiServiceConfig* config = state->service(id);
    co_return config ? std::optional(*config) : std::nullopt;
}

QCoro::Task<void> ApiServiceStore::write(QString id, ApiServiceConfig config) {
    const std::shared_ptr<State> state = m_state;
    auto taking = loadedTurn(state);
    const std::unique_ptr<StoreTurn> turn = co_await std::move(taking);
    // A known service keeps its place in the list and a new one goes to the end.
    if (ApiServiceConfig* existing = state->service(id))
        *existing = std::move(config);
    else
        state->services.push_back({id, std::move(config)});
    // flush adds the kept entries after the loaded ones, so an old entry left under this id would
    // overwrite the new one.
    state->keptServices.removeIf([&id](const auto& entry) { return entry.first == id; });
    // An earlier removal that failed may still be listed. flush handles removals after key writes,
    // so it would delete the key this call has just stored.
    state->removedKeys.remove(id);
    auto flushing = flush(state);
    co_await std::move(flushing);
}

QCoro::Task<void> ApiServiceStore::remove(QString id) {
    const std::shared_ptr<State> state = m_state;
    auto taking = loadedTurn(state);
    const std::unique_ptr<StoreTurn> turn = co_await std::move(taking);
    state->services.removeIf([&id](const auto& entry) { return entry.first == id; });
    state->keptServices.removeIf([&id](const auto& entry) { return entry.first == id; });
    // The key is deleted in flush. If that fails, the id stays in the set and a later flush tries
    // again.
    state->removedKeys.insert(id);
    auto flushing = flush(state);
    co_await std::move(flushing);
}

QCoro::Task<ApiUsageDay> ApiServiceStore::usage(QString id) {
    const std::shared_ptr<State> state = m_state;
    auto taking = loadedTurn(state);
    const std::unique_ptr<StoreTurn> turn = co_await std::move(taking);
    const QString today = ApiUsageDay::todayKey(state->clock->now());
    // A stored day with another date is passed over but not reset, since reading usage writes
    // nothing.
    for (const auto& [serviceId, day] : state->usage) {
        if (serviceId == id && day.date == today) co_return day;
    }
    co_return ApiUsageDay{today, 0, 0};
}

QCoro::Task<void> ApiServiceStore::recordUsage(QString id, qint64 tokens) {
    const std::shared_ptr<State> state = m_state;
    auto taking = loadedTurn(state);
    const std::unique_ptr<StoreTurn> turn = co_await std::move(taking);
    const QString today = ApiUsageDay::todayKey(state->clock->now());
    bool found = false;
    for (auto& [serviceId, day] : state->usage) {
        if (serviceId != id) continue;
        // One day is kept per service. With 3 turns and 1200 tokens today, 300 more give 4 turns
        // and 1500 tokens; if the stored day is an earlier one, the same call leaves 1 turn and
        // 300 tokens.
        day = (day.date == today ? day : ApiUsageDay{today, 0, 0}).plus(tokens);
        found = true;
    }
    // The id is not checked against the services, so usage is also counted for one that is not in
    // the list.
    if (!found) state->usage.push_back({id, ApiUsageDay{today, 0, 0}.plus(tokens)});
    state->keptUsage.removeIf([&id](const auto& entry) { return entry.first == id; });
    auto flushing = flush(state);
    co_await std::move(flushing);
}

QCoro::Task<std::unique_ptr<ApiServiceStore::StoreTurn>> ApiServiceStore::loadedTurn(std::shared_ptr<State> state) {
    auto waiting = state->queue.wait();
    co_await waiting;
    // The turn is taken before loading, because loading itself waits on the secure store and a
    // second operation must not rebuild State in the meantime.
    auto turn = std::make_unique<StoreTurn>(state->queue);
    // A failed load drops the turn with the frame, so the next operation still gets its own.
    auto loading = ensureLoaded(state);
    co_await std::move(loading);
    co_return turn;
}

QCoro::Task<void> ApiServiceStore::ensureLoaded(std::shared_ptr<State> state) {
    // Taken before the file is read: if the file is replaced during the load, the remembered stamp
    // is the older one and the next operation reads again.
    const std::optional<QString> stamp = apiServicesFileStamp(state->path);
    if (state->loaded && stamp == state->stamp) co_return;
    // knownKeys and removedKeys are not cleared, since they describe the secure store and not the
    // file.
    state->services.clear();
    state->usage.clear();
    state->keptServices.clear();
    state->keptUsage.clear();
    state->undecodable = false;
    // A missing or blank file is simply an empty store. Text that does not parse, or parses to
    // something other than an object, is marked undecodable and also leaves the lists empty.
    if (const std::optional<QByteArray> text = readStoreFile(state->path); text && !text->trimmed().isEmpty()) {
        const std::optional<Json> root = parseJson(*text);
        if (!root || !root->is_object()) {
            state->undecodable = true;
        } else {
            if (const Json* services = jsonObject(*root, "services")) {
                for (const auto& [id, value] : services->items()) {
                    if (value.is_object())
                        state->services.push_back({QString::fromStdString(id), ApiServiceConfig::fromJson(value)});
                    else
                        state->keptServices.push_back({QString::fromStdString(id), value});
                }
            }
            if (const Json* usage = jsonObject(*root, "usage")) {
                for (const auto& [id, value] : usage->items()) {
                    if (value.is_object())
                        state->usage.push_back({QString::fromStdString(id), ApiUsageDay::fromJson(value)});
                    else
                        state->keptUsage.push_back({QString::fromStdString(id), value});
                }
            }
        }
    }
    // The loop keeps a reference into services across its waits. This holds because the caller has
    // the turn and no other operation can change the list meanwhile.
    for (auto& [id, config] : state->services) {
        std::optional<QString> stored;
        try {
            auto reading = state->secrets->read(ApiServiceStore::apiKeyKey(id));
            stored = co_await std::move(reading);
        } catch (const SecureStoreException& e) {
            qWarning().noquote() << QStringLiteral("model services: cannot read the key of %1: %2").arg(id, e.message());
            continue;
        }
        // A key in the secure store wins over one found in the file.
        if (stored) {
            config.apiKey = *stored;
            state->knownKeys.insert(id, *stored);
        } else if (config.apiKey.isEmpty()) {
            // Remembering the empty key keeps flush from asking the secure store to remove a key
            // that does not exist.
            state->knownKeys.insert(id, QString());
        }
        // Otherwise the key came from a file of an older build and moves to the secure store at
        // the next write.
    }
    // Set only at the end, so a load that ends in an exception is done again by the next
    // operation.
    state->loaded = true;
    state->stamp = stamp;
}

QCoro::Task<void> ApiServiceStore::flush(std::shared_ptr<State> state) {
    try {
        // Keys go before the file because the file is written without them. A key still held only
        // by an older file would be lost if the file were replaced first and the secure store then
        // refused it.
        for (const auto& [id, config] : state->services) {
            const auto known = state->knownKeys.constFind(id);
            // A key that matches the last known one costs no access to the secure store, so
            // recording usage normally touches only the file.
            if (known != state->knownKeys.cend() && *known == config.apiKey) continue;
            const QString key = ApiServiceStore::apiKeyKey(id);
            auto changing = config.apiKey.isEmpty() ? state->secrets->remove(key) : state->secrets->write(key, config.apiKey);
            co_await std::move(changing);
            state->knownKeys.insert(id, config.apiKey);
        }
        // A copy of the set, because the loop takes ids out of the original as it goes.
        const QStringList removed(state->removedKeys.cbegin(), state->removedKeys.cend());
        for (const QString& id : removed) {
            auto removing = state->secrets->remove(ApiServiceStore::apiKeyKey(id));
            co_await std::move(removing);
            state->knownKeys.remove(id);
            state->removedKeys.remove(id);
        }
    } catch (const SecureStoreException& e) {
        // What is in memory differs from the file now: the next operation reads the file again.
        state->loaded = false;
        throw ApiServiceStoreException(
            QStringLiteral("the secure store did not take the model service keys (%1); nothing was saved").arg(e.message()));
    }
    // Done just before the replacement, so operations that only read leave such a file alone. If
    // it cannot be moved away, the write is given up and the file is not overwritten.
    if (state->undecodable) {
        if (!setAsideUndecodableFile(state->path)) {
            state->loaded = false;
            throw ApiServiceStoreException(QStringLiteral("cannot set aside the undecodable ") + state->path);
        }
        state->undecodable = false;
    }
    Json services = Json::object();
    for (const auto& [id, config] : state->services) services[id.toStdString()] = config.toJson();
    for (const auto& [id, value] : state->keptServices) services[id.toStdString()] = value;
    Json usage = Json::object();
    for (const auto& [id, day] : state->usage) usage[id.toStdString()] = day.toJson();
    for (const auto& [id, value] : state->keptUsage) usage[id.toStdString()] = value;
    Json root = Json::object();
    root["version"] = 1;
    root["services"] = std::move(services);
    root["usage"] = std::move(usage);
    QString error;
    if (!writeFileAtomically(state->path, dumpJson(root), &error)) {
        state->loaded = false;
        throw ApiServiceStoreException(QStringLiteral("cannot save the model services: ") + error);
    }
    // The own write must not count as a change by someone else.
    state->stamp = apiServicesFileStamp(state->path);
}

}  // namespace ostrel
