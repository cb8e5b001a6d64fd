#!/usr/bin/env python3
"""Compiles the message catalogue (ARB files with ICU MessageFormat messages) into C++.

English (app_en.arb) is the template: it fixes the entries, their order and the placeholders of
each parameterised message. Every other language may leave entries out (English, or for
Traditional Chinese the Simplified text, is used instead) but may not add entries or change a
message's placeholders, plural or select structure. Messages are parsed here, at build time, so
the library only walks ready-made node tables when it formats.

Outputs, written only when their content changes (so an unchanged catalogue rebuilds nothing):
  <out>/l10n_gen/app_localizations_members.inc  one member declaration per entry
  <out>/l10n_gen/app_localizations_data.cpp     node tables and member definitions

Usage: gen_l10n.py --arb-dir DIR [--out-dir DIR]   (without --out-dir the files are only checked)
"""

import argparse
import json
import os
import re
import sys

# Locale name, class suffix, the locale whose text stands in for a missing entry.
LANGUAGES = [
    ("en", "En", None),
    ("es", "Es", "en"),
    ("ja", "Ja", "en"),
    ("ko", "Ko", "en"),
    ("zh", "Zh", "en"),
    ("zh_Hant", "ZhHant", "zh"),
]

# The plural categories that each language's rules can produce (CLDR, as in ICU 72).
PLURAL_CATEGORIES = {
    "en": {"one", "other"},
    "es": {"one", "many", "other"},
    "ja": {"other"},
    "ko": {"other"},
    "zh": {"other"},
    "zh_Hant": {"other"},
}

PLACEHOLDER_TYPES = {"int": "qint64", "String": "const QString&"}

CPP_KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class",
    "concept", "const", "consteval", "constexpr", "continue", "default", "delete", "do", "double",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if",
    "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "nullptr", "operator",
    "or", "private", "protected", "public", "register", "requires", "return", "short", "signed",
    "sizeof", "static", "struct", "switch", "template", "this", "throw", "true", "try", "typedef",
    "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "while",
}
# Members of AppLocalizations written by hand; an entry may not take one of these names.
RESERVED_MEMBERS = {
    "localeName", "entryCount", "entryName", "entryIndex", "entryPlaceholders", "formatEntry",
    "hasOwnText", "fixedText", "formatMessage",
}

IDENTIFIER = re.compile(r"^[a-z][A-Za-z0-9]*$")
ARG_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
SELECTOR = re.compile(r"^(=\d+|[A-Za-z0-9_-]+)$")


class CatalogueError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# ICU MessageFormat subset: text, {arg}, {arg, plural, ...}, {arg, select, ...}, '#' in plurals,
# apostrophe quoting as ICU's default (DOUBLE_OPTIONAL) mode reads it.


class Text:
    def __init__(self, text):
        self.text = text


class Arg:
    def __init__(self, name):
        self.name = name


class Branching:
    def __init__(self, kind, name, cases):
        self.kind = kind  # "plural" or "select"
        self.name = name
        self.cases = cases  # list of (selector, nodes)


class Parser:
    def __init__(self, source):
        self.s = source
        self.i = 0

    def error(self, what):
        raise CatalogueError(f"{what} at offset {self.i} in: {self.s!r}")

    def parse(self):
        nodes = self.message(plural_arg=None)
        if self.i != len(self.s):
            self.error("unbalanced '}'")
        return nodes

    def message(self, plural_arg):
        nodes = []
        buf = []

        def flush():
            if buf:
                nodes.append(Text("".join(buf)))
                buf.clear()

        s = self.s
        while self.i < len(s):
            c = s[self.i]
            if c == "'":
                nxt = s[self.i + 1] if self.i + 1 < len(s) else ""
                if nxt == "'":
                    buf.append("'")
                    self.i += 2
                elif nxt in "{}" or (nxt == "#" and plural_arg is not None):
                    # Quoted literal up to the next lone apostrophe; '' inside stays one apostrophe.
                    self.i += 1
                    while True:
                        if self.i >= len(s):
                            self.error("unterminated quoted text")
                        if s[self.i] == "'":
                            if self.i + 1 < len(s) and s[self.i + 1] == "'":
                                buf.append("'")
                                self.i += 2
                                continue
                            self.i += 1
                            break
                        buf.append(s[self.i])
                        self.i += 1
                else:
                    buf.append("'")
                    self.i += 1
            elif c == "{":
                flush()
                nodes.append(self.placeholder())
            elif c == "}":
                break
            elif c == "#" and plural_arg is not None:
                flush()
                nodes.append(Arg(plural_arg))
                self.i += 1
            else:
                buf.append(c)
                self.i += 1
        flush()
        return nodes

    def skip_space(self):
        while self.i < len(self.s) and self.s[self.i].isspace():
            self.i += 1

    def token(self, pattern):
        self.skip_space()
        m = re.compile(pattern).match(self.s, self.i)
        if not m or not m.group(0):
            self.error("expected " + pattern)
        self.i = m.end()
        return m.group(0)

    def expect(self, ch):
        self.skip_space()
        if self.i >= len(self.s) or self.s[self.i] != ch:
            self.error(f"expected '{ch}'")
        self.i += 1

    def placeholder(self):
        self.i += 1  # '{'
        name = self.token(r"[A-Za-z_][A-Za-z0-9_]*")
        self.skip_space()
        if self.i < len(self.s) and self.s[self.i] == "}":
            self.i += 1
            return Arg(name)
        self.expect(",")
        kind = self.token(r"[a-z]+")
        if kind not in ("plural", "select"):
            self.error(f"unsupported argument type '{kind}'")
        self.expect(",")
        cases = []
        seen = set()
        while True:
            self.skip_space()
            if self.i < len(self.s) and self.s[self.i] == "}":
                self.i += 1
                break
            selector = self.token(r"=\d+|[A-Za-z0-9_-]+")
            if kind == "select" and selector.startswith("="):
                self.error("exact-value selector in a select")
            if selector in seen:
                self.error(f"duplicate selector '{selector}'")
            seen.add(selector)
            self.expect("{")
            body = self.message(plural_arg=name if kind == "plural" else None)
            if self.i >= len(self.s) or self.s[self.i] != "}":
                self.error("unterminated case")
            self.i += 1
            cases.append((selector, body))
        if "other" not in seen:
            self.error(f"{kind} without an 'other' case")
        return Branching(kind, name, cases)


def parse_message(source):
    return Parser(source).parse()


def usage(nodes, acc=None):
    """The (argument, role) pairs a message uses; role is simple, plural or select."""
    acc = set() if acc is None else acc
    for n in nodes:
        if isinstance(n, Arg):
            acc.add((n.name, "simple"))
        elif isinstance(n, Branching):
            acc.add((n.name, n.kind))
            for _, body in n.cases:
                usage(body, acc)
    return acc


def branchings(nodes, acc=None):
    acc = [] if acc is None else acc
    for n in nodes:
        if isinstance(n, Branching):
            acc.append(n)
            for _, body in n.cases:
                branchings(body, acc)
    return acc


def is_fixed(nodes):
    return all(isinstance(n, Text) for n in nodes)


def plain_text(nodes):
    return "".join(n.text for n in nodes)


# ---------------------------------------------------------------------------------------------
# Reading and checking the ARB files.


class Entry:
    def __init__(self, name, placeholders, fixed):
        self.name = name
        self.placeholders = placeholders  # list of (name, type)
        self.fixed = fixed


def load_arb(path, locale):
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f, object_pairs_hook=pairs_checked)
    except (OSError, ValueError) as e:
        raise CatalogueError(f"{os.path.basename(path)}: {e}")
    if not isinstance(data, dict):
        raise CatalogueError(f"{os.path.basename(path)}: not a JSON object")
    if data.get("@@locale") != locale:
        raise CatalogueError(f"{os.path.basename(path)}: \"@@locale\" must be \"{locale}\"")
    return data


def pairs_checked(pairs):
    out = {}
    for k, v in pairs:
        if k in out:
            raise ValueError(f"duplicate key \"{k}\"")
        out[k] = v
    return out


def read_template(data):
    entries = []
    messages = {}
    for key, value in data.items():
        if key.startswith("@"):
            if not key.startswith("@@") and key[1:] not in data:
                raise CatalogueError(f"app_en.arb: metadata \"{key}\" without its entry")
            continue
        where = f"app_en.arb: \"{key}\""
        if not IDENTIFIER.match(key) or key in CPP_KEYWORDS or key in RESERVED_MEMBERS:
            raise CatalogueError(f"{where} is not a usable entry name")
        if not isinstance(value, str):
            raise CatalogueError(f"{where} is not a string")
        try:
            nodes = parse_message(value)
        except CatalogueError as e:
            raise CatalogueError(f"{where}: {e}")
        meta = data.get("@" + key, {})
        if not isinstance(meta, dict):
            raise CatalogueError(f"{where}: metadata is not an object")
        declared = meta.get("placeholders", {})
        if not isinstance(declared, dict):
            raise CatalogueError(f"{where}: placeholders are not an object")
        placeholders = []
        for pname, pmeta in declared.items():
            ptype = pmeta.get("type") if isinstance(pmeta, dict) else None
            if ptype not in PLACEHOLDER_TYPES:
                raise CatalogueError(f"{where}: placeholder \"{pname}\" needs a type of "
                                     + " or ".join(sorted(PLACEHOLDER_TYPES)))
            if not ARG_NAME.match(pname) or pname in CPP_KEYWORDS:
                raise CatalogueError(f"{where}: placeholder name \"{pname}\" is not usable")
            placeholders.append((pname, ptype))
        used = usage(nodes)
        used_names = {n for n, _ in used}
        declared_names = [p for p, _ in placeholders]
        if used_names != set(declared_names):
            raise CatalogueError(f"{where}: uses {sorted(used_names)} but declares {declared_names}")
        types = dict(placeholders)
        for b in branchings(nodes):
            if b.kind == "plural" and types[b.name] != "int":
                raise CatalogueError(f"{where}: plural over \"{b.name}\", which is not an int")
            if b.kind == "plural":
                check_plural_cases(where, "en", b)
        entries.append(Entry(key, placeholders, not placeholders))
        messages[key] = nodes
    if not entries:
        raise CatalogueError("app_en.arb holds no entries")
    return entries, messages


def check_plural_cases(where, locale, branching):
    allowed = PLURAL_CATEGORIES[locale]
    for selector, _ in branching.cases:
        if not selector.startswith("=") and selector not in allowed:
            raise CatalogueError(f"{where}: plural case \"{selector}\" never applies in {locale}")


def read_translation(locale, data, entries, template):
    by_name = {e.name: e for e in entries}
    messages = {}
    fname = f"app_{locale}.arb"
    for key, value in data.items():
        if key.startswith("@@"):
            continue
        base = key[1:] if key.startswith("@") else key
        if base not in by_name:
            raise CatalogueError(f"{fname}: \"{key}\" is not an entry of app_en.arb")
        if key.startswith("@"):
            continue
        where = f"{fname}: \"{key}\""
        if not isinstance(value, str):
            raise CatalogueError(f"{where} is not a string")
        try:
            nodes = parse_message(value)
        except CatalogueError as e:
            raise CatalogueError(f"{where}: {e}")
        expected = usage(template[key])
        if usage(nodes) != expected:
            raise CatalogueError(
                f"{where}: placeholders differ from English (English uses "
                + describe_usage(expected) + ", this uses " + describe_usage(usage(nodes)) + ")")
        english_selects = {b.name: {s for s, _ in b.cases}
                           for b in branchings(template[key]) if b.kind == "select"}
        for b in branchings(nodes):
            if b.kind == "plural":
                check_plural_cases(where, locale, b)
            elif {s for s, _ in b.cases} != english_selects.get(b.name):
                raise CatalogueError(f"{where}: the cases of select \"{b.name}\" differ from English")
        messages[key] = nodes
    return messages


def describe_usage(u):
    return "{" + ", ".join(f"{n} as {r}" for n, r in sorted(u)) + "}"


def load_catalogue(arb_dir):
    present = {f for f in os.listdir(arb_dir) if f.endswith(".arb")}
    known = {f"app_{loc}.arb" for loc, _, _ in LANGUAGES}
    unknown = sorted(present - known)
    if unknown:
        raise CatalogueError("unknown language files: " + ", ".join(unknown))
    missing = sorted(known - present)
    if missing:
        raise CatalogueError("missing language files: " + ", ".join(missing))
    template_data = load_arb(os.path.join(arb_dir, "app_en.arb"), "en")
    entries, template = read_template(template_data)
    catalogue = {"en": template}
    for locale, _, _ in LANGUAGES[1:]:
        data = load_arb(os.path.join(arb_dir, f"app_{locale}.arb"), locale)
        catalogue[locale] = read_translation(locale, data, entries, template)
    return entries, catalogue


def fallback_report(entries, catalogue):
    lines = []
    total = len(entries)
    for locale, _, fallback in LANGUAGES[1:]:
        own = catalogue[locale]
        if fallback == "en":
            lacking = total - len(own)
            if lacking:
                lines.append(f"l10n: {locale} lacks {lacking} of {total} entries (English used)")
        else:
            lacking = sum(1 for e in entries
                          if e.name not in own and e.name not in catalogue[fallback])
            if lacking:
                lines.append(f"l10n: {locale} lacks {lacking} of {total} entries "
                             f"(English used where {fallback} lacks them too)")
    return lines


# ---------------------------------------------------------------------------------------------
# C++ output.


def cpp_string(text):
    out = ['u"']
    for ch in text:
        cp = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif cp < 0x20 or cp == 0x7F:
            out.append(f"\\x{cp:02x}\"u\"")
        elif cp < 0x80:
            out.append(ch)
        elif cp <= 0xFFFF:
            out.append(f"\\u{cp:04X}")
        else:
            out.append(f"\\U{cp:08X}")
    out.append('"')
    return "".join(out)


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def text_ref(text):
    return f"{{{cpp_string(text)}, {utf16_length(text)}}}"


class TableWriter:
    """Flattens the messages of one language into message, node and case tables."""

    def __init__(self, entries):
        self.entries = entries
        self.arg_index = {e.name: {p: i for i, (p, _) in enumerate(e.placeholders)} for e in entries}
        self.nodes = []
        self.cases = []

    def add_nodes(self, entry, nodes):
        # Children are laid out first so that one message's top-level nodes stay contiguous.
        prepared = []
        for n in nodes:
            if isinstance(n, Text):
                prepared.append(("text", n.text))
            elif isinstance(n, Arg):
                prepared.append(("arg", self.arg_index[entry][n.name]))
            else:
                case_refs = []
                for selector, body in n.cases:
                    first, count = self.add_nodes(entry, body)
                    case_refs.append((selector, first, count))
                first_case = len(self.cases)
                self.cases.extend(case_refs)
                prepared.append((n.kind, self.arg_index[entry][n.name], first_case, len(case_refs)))
        first = len(self.nodes)
        self.nodes.extend(prepared)
        return first, len(prepared)

    def node_line(self, node):
        kind = node[0]
        if kind == "text":
            return f"    {{NodeKind::text, 0, 0, 0, {text_ref(node[1])}}},"
        if kind == "arg":
            return f"    {{NodeKind::arg, {node[1]}, 0, 0, {{nullptr, 0}}}},"
        return (f"    {{NodeKind::{kind}, {node[1]}, {node[2]}, {node[3]}, {{nullptr, 0}}}},")


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(tmp, path)


def signature(entry, with_names=True):
    params = []
    for pname, ptype in entry.placeholders:
        params.append(f"{PLACEHOLDER_TYPES[ptype]} {pname}" if with_names else PLACEHOLDER_TYPES[ptype])
    return ", ".join(params)


def generate(entries, catalogue, out_dir):
    gen_dir = os.path.join(out_dir, "l10n_gen")
    os.makedirs(gen_dir, exist_ok=True)

    members = ["// Generated from app/l10n/arb/app_en.arb by tools/l10n_gen/gen_l10n.py; do not edit.",
               "// Included inside the body of ostrel::AppLocalizations.", ""]
    for e in entries:
        members.append(f"QString {e.name}({signature(e)}) const;")
    write_if_changed(os.path.join(gen_dir, "app_localizations_members.inc"), "\n".join(members) + "\n")

    cpp = ["// Generated from app/l10n/arb/*.arb by tools/l10n_gen/gen_l10n.py; do not edit.",
           '#include "app/l10n/app_localizations.h"',
           '#include "app/l10n/catalogue_data.h"',
           "",
           "namespace ostrel::l10n {",
           "namespace {",
           ""]

    # Entry names and placeholders, shared by every language.
    cpp.append("constexpr Placeholder kPlaceholders[] = {")
    placeholder_first = {}
    count = 0
    for e in entries:
        placeholder_first[e.name] = count
        for pname, ptype in e.placeholders:
            kind = "PlaceholderType::integer" if ptype == "int" else "PlaceholderType::string"
            cpp.append(f"    {{{text_ref(pname)}, {kind}}},")
            count += 1
    if count == 0:
        cpp.append("    {{nullptr, 0}, PlaceholderType::integer},")
    cpp.append("};")
    cpp.append("")
    cpp.append("constexpr EntryInfo kEntries[] = {")
    for e in entries:
        cpp.append(f"    {{{text_ref(e.name)}, {placeholder_first[e.name]}, {len(e.placeholders)}}},")
    cpp.append("};")
    cpp.append("")

    for locale, suffix, _ in LANGUAGES:
        own = catalogue[locale]
        writer = TableWriter(entries)
        message_lines = []
        for e in entries:
            nodes = own.get(e.name)
            if nodes is None:
                message_lines.append("    {{nullptr, 0}, 0, 0},")
            elif e.fixed:
                message_lines.append(f"    {{{text_ref(plain_text(nodes))}, 0, 0}},")
            else:
                first, n = writer.add_nodes(e.name, nodes)
                message_lines.append(f"    {{{{nullptr, 0}}, {first}, {n}}},")
        cpp.append(f"constexpr Message kMessages{suffix}[] = {{")
        cpp.extend(message_lines)
        cpp.append("};")
        cpp.append(f"constexpr Node kNodes{suffix}[] = {{")
        cpp.extend(writer.node_line(n) for n in writer.nodes)
        if not writer.nodes:
            cpp.append("    {NodeKind::text, 0, 0, 0, {nullptr, 0}},")
        cpp.append("};")
        cpp.append(f"constexpr Case kCases{suffix}[] = {{")
        cpp.extend(f"    {{{text_ref(s)}, {first}, {n}}}," for s, first, n in writer.cases)
        if not writer.cases:
            cpp.append("    {{nullptr, 0}, 0, 0},")
        cpp.append("};")
        cpp.append("")

    cpp.append("}  // namespace")
    cpp.append("")
    cpp.append(f"const int kEntryCount = {len(entries)};")
    cpp.append("const EntryInfo* const kEntryInfos = kEntries;")
    cpp.append("const Placeholder* const kPlaceholderInfos = kPlaceholders;")
    for locale, suffix, _ in LANGUAGES:
        cpp.append(f"const CatalogueData kCatalogue{suffix} = "
                   f"{{kMessages{suffix}, kNodes{suffix}, kCases{suffix}}};")
    cpp.append("")
    cpp.append("}  // namespace ostrel::l10n")
    cpp.append("")
    cpp.append("namespace ostrel {")
    cpp.append("")
    for i, e in enumerate(entries):
        if e.fixed:
            cpp.append(f"QString AppLocalizations::{e.name}() const {{ return fixedText({i}); }}")
        else:
            args = ", ".join(f"MessageArg({p})" for p, _ in e.placeholders)
            cpp.append(f"QString AppLocalizations::{e.name}({signature(e)}) const {{")
            cpp.append(f"    const MessageArg args[] = {{{args}}};")
            cpp.append(f"    return formatMessage({i}, args);")
            cpp.append("}")
    cpp.append("")
    cpp.append("}  // namespace ostrel")
    write_if_changed(os.path.join(gen_dir, "app_localizations_data.cpp"), "\n".join(cpp) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--arb-dir", required=True)
    ap.add_argument("--out-dir")
    args = ap.parse_args()
    try:
        entries, catalogue = load_catalogue(args.arb_dir)
    except CatalogueError as e:
        print(f"l10n: error: {e}", file=sys.stderr)
        return 1
    for line in fallback_report(entries, catalogue):
        print(line)
    if args.out_dir:
        generate(entries, catalogue, args.out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
