#pragma once

// The app's managed block in the harness's profile patch file: a YAML list of patch operations
// that the harness owns. The block is added as the file's last entry and removed again without
// touching anything else the owner keeps there.
#include <QString>

namespace ostrel {

inline const QString kDshBlockStart = QStringLiteral("# >>> ostrel managed — 由 Ostrel 维护，退出时自动移除");
inline const QString kDshBlockEnd = QStringLiteral("# <<< ostrel");

/// The patch operation that makes the harness an MCP client of the relay.
QString dshMcpPatchYaml(const QString& endpoint, const QString& token);

/// How many start markers the text holds.
int dshOstrelBlockCount(const QString& text);

/// The text without any managed block, with exactly one block holding `yaml` at its end.
QString dshPatchWithOstrelBlock(const QString& text, const QString& yaml);

/// The text without the managed block; still a valid (possibly empty) list.
QString dshPatchWithoutOstrelBlock(const QString& text);

/// Replaces the file atomically, readable by the owner only (it holds the relay's bearer token).
/// False when it could not be written; the old file is then untouched.
bool dshWritePatchFile(const QString& path, const QString& text);

}  // namespace ostrel
