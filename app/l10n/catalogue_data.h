#pragma once

// Layout of the catalogue tables that tools/l10n_gen/gen_l10n.py generates. Messages are parsed
// at build time; formatting walks these tables and never parses text at run time.

#include <QtGlobal>

namespace ostrel::l10n {

struct TextRef {
    const char16_t* data;
    qsizetype size;
};

enum class NodeKind : quint8 { text, arg, plural, select };

/// One piece of a parameterised message: literal text, an argument's text form, or a branch
/// over an argument whose cases are `caseCount` entries of the case table from `firstCase`.
struct Node {
    NodeKind kind;
    quint8 arg;
    quint32 firstCase;
    quint32 caseCount;
    TextRef text;
};

/// A plural or select case: its selector ("one", "=0", "3", "other") and its nodes.
struct Case {
    TextRef selector;
    quint32 firstNode;
    quint32 nodeCount;
};

/// One entry of one language: fixed text, a node range, or neither when the language lacks it.
struct Message {
    TextRef fixed;
    quint32 firstNode;
    quint32 nodeCount;
};

struct CatalogueData {
    const Message* messages;
    const Node* nodes;
    const Case* cases;
};

enum class PlaceholderType : quint8 { integer, string };

struct Placeholder {
    TextRef name;
    PlaceholderType type;
};

struct EntryInfo {
    TextRef name;
    quint32 firstPlaceholder;
    quint32 placeholderCount;
};

extern const int kEntryCount;
extern const EntryInfo* const kEntryInfos;
extern const Placeholder* const kPlaceholderInfos;
extern const CatalogueData kCatalogueEn;
extern const CatalogueData kCatalogueEs;
extern const CatalogueData kCatalogueJa;
extern const CatalogueData kCatalogueKo;
extern const CatalogueData kCatalogueZh;
extern const CatalogueData kCatalogueZhHant;

}  // namespace ostrel::l10n
