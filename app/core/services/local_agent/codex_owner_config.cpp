/*
 * Picks a few quoted strings out of the text of a config.toml by walking it line by line. read()
 * locates the home directory, loads the file and passes its text to parse(), which takes the
 * top-level keys first and then, only if a provider was found, looks up three values in that
 * provider's section. Each lookup scans the text anew and keeps no state. A missing file, key or
 * closing quote comes back as an empty optional.
 */
#include "app/core/services/local_agent/codex_owner_config.h"

#include "app/core/services/local_agent/codex_home.h"

#include <QFile>
#include <QStringList>

namespace ostrel {

namespace {

/// A quoted value up to its closing quote; no escapes, anything after the quote ignored.
std::optional<QString> unquoteCodexValue(const QString& value) {
    if (value.isEmpty()) return std::nullopt;
    const QChar quote = value.front();
    if (quote != u'"' && quote != u'\'') return std::nullopt;
    // Only the opening quote character ends the value, so "it's" in double quotes keeps its
    // apostrophe.
    const qsizetype end = value.indexOf(quote, 1);
    if (end < 0) return std::nullopt;
    const QString content = value.mid(1, end - 1);
    // An empty pair of quotes counts as no value, the same as a missing key.
    if (content.isEmpty()) return std::nullopt;
    return content;
}

/// The value of `line` when it is a key line for `key`.
std::optional<QString> codexKeyLineValue(const QString& line, const QString& key, bool* isKeyLine) {
    *isKeyLine = false;
    if (line.isEmpty() || line.startsWith(u'#')) return std::nullopt;
    const qsizetype equals = line.indexOf(u'=');
    if (equals <= 0) return std::nullopt;
    // The whole key is compared, so a search for `model` passes over a `model_provider = ...`
    // line.
    if (line.left(equals).trimmed() != key) return std::nullopt;
    *isKeyLine = true;
    // The flag is already set here, so a key line with an unquoted value ends the caller's search
    // with nothing instead of letting a later duplicate win.
    return unquoteCodexValue(line.mid(equals + 1).trimmed());
}

// Reduces a header to its dotted name: `[ model_providers . "acme" ]` becomes
// `model_providers.acme`. An array header `[[...]]` yields an empty name, and a header without a
// closing bracket or content yields none.
std::optional<QString> codexHeaderName(const QString& line) {
    const qsizetype close = line.indexOf(u']');
    if (close <= 1) return std::nullopt;
    if (line.startsWith(QStringLiteral("[["))) return QString();
    QStringList parts = line.mid(1, close - 1).trimmed().split(u'.');
    for (QString& part : parts) {
        part = part.trimmed();
        if (part.size() >= 2 && (part.front() == u'"' || part.front() == u'\'') && part.back() == part.front())
            part = part.mid(1, part.size() - 2);
    }
    return parts.join(u'.');
}

}  // namespace

bool CodexOwnerConfig::isCustomProvider() const {
    return provider && !provider->isEmpty() && *provider != QStringLiteral("openai") && baseUrl && !baseUrl->isEmpty();
}

QString CodexOwnerConfig::providerDisplayName() const {
    const QString named = providerName.value_or(QString()).trimmed();
    return named.isEmpty() ? provider.value_or(QString()) : named;
}

std::optional<QString> CodexOwnerConfig::topLevelString(const QString& text, const QString& key) {
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) return std::nullopt;
        bool isKeyLine = false;
        const std::optional<QString> value = codexKeyLineValue(line, key, &isKeyLine);
        if (isKeyLine) return value;
    }
    return std::nullopt;
}

std::optional<QString> CodexOwnerConfig::sectionString(const QString& text, const QString& section,
                                                       const QString& key) {
    bool inSection = false;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            // An empty optional never equals a string, so a malformed header also closes the
            // section before it.
            inSection = codexHeaderName(line) == section;
            continue;
        }
        if (!inSection) continue;
        bool isKeyLine = false;
        const std::optional<QString> value = codexKeyLineValue(line, key, &isKeyLine);
        if (isKeyLine) return value;
    }
    return std::nullopt;
}

CodexOwnerConfig CodexOwnerConfig::parse(const QString& text) {
    CodexOwnerConfig config{.model = topLevelString(text, QStringLiteral("model")),
                            .effort = topLevelString(text, QStringLiteral("model_reasoning_effort")),
                            .provider = topLevelString(text, QStringLiteral("model_provider"))};
    if (config.provider) {
        // Provider `acme` leads to the section `model_providers.acme`.
        const QString section = QStringLiteral("model_providers.") + *config.provider;
        config.baseUrl = sectionString(text, section, QStringLiteral("base_url"));
        config.envKey = sectionString(text, section, QStringLiteral("env_key"));
        config.providerName = sectionString(text, section, QStringLiteral("name"));
    }
    return config;
}

CodexOwnerConfig CodexOwnerConfig::read(const QProcessEnvironment& env) {
    const std::optional<QString> home = CodexControlledHome::ownerHome(env);
    if (!home) return {};
    QFile file(*home + QStringLiteral("/config.toml"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return parse(QString::fromUtf8(file.readAll()));
}

}  // namespace ostrel
