#!/usr/bin/env python3
"""Keeps the translations in step with the English string table.

    scripts/update-translations.py            # after changing resources/strings/en.json
    scripts/update-translations.py --add ko   # start a new language (ko.po)
    scripts/update-translations.py --untranslated de > de.json   # what de.po lacks, as JSON
    scripts/update-translations.py --import de de.json           # put translations into de.po

English lives in resources/strings/en.json, one text per key (a text with a
count has one text per plural category: {"one": ..., "other": ...}). This
script writes the template resources/strings/quillora.pot from it and brings
every catalogue in resources/strings/po/ up to date, each entry keyed by
msgctxt:
  - a new key is added untranslated (empty msgstr), for a translator to fill;
  - a key whose English changed keeps its translation, flagged "fuzzy" for
    review (the programs show English until the flag is removed);
  - a key that is gone from English is dropped.
Translators edit the .po files with any gettext tool (Poedit, Lokalize,
Weblate...), or fill in the JSON that --untranslated writes ({key: English
text}, or for a text with a count {key: {plural category of the language:
English form}}; a list of the forms in the catalogue's order works too) and
bring it back with --import. The test tst_translations then says, per language, what is
still missing. The translated name, comment and keywords of the desktop
entries, and the summary of the AppStream metainfo, are written into
resources/desktop/ from the catalogues: run this script again after
translating.
"""
import collections
import json
import pathlib
import re
import sys
from xml.sax.saxutils import escape

ROOT = pathlib.Path(__file__).resolve().parent.parent
STRINGS = ROOT / "resources" / "strings"
ENGLISH_CATEGORIES = ["one", "other"]

# The gettext plural header of each language we know; the test names the
# header it expects when a catalogue's differs.
PLURAL_FORMS = {
    "en": "nplurals=2; plural=(n != 1);",
    "de": "nplurals=2; plural=(n != 1);",
    "es": "nplurals=3; plural=(n == 1 ? 0 : n != 0 && n % 1000000 == 0 ? 1 : 2);",
    "it": "nplurals=3; plural=(n == 1 ? 0 : n != 0 && n % 1000000 == 0 ? 1 : 2);",
    "fr": "nplurals=3; plural=(n == 0 || n == 1 ? 0 : n % 1000000 == 0 ? 1 : 2);",
    "pt": "nplurals=3; plural=(n == 0 || n == 1 ? 0 : n % 1000000 == 0 ? 1 : 2);",
    "pt_PT": "nplurals=3; plural=(n == 1 ? 0 : n != 0 && n % 1000000 == 0 ? 1 : 2);",
    "ru": "nplurals=3; plural=(n % 10 == 1 && n % 100 != 11 ? 0 : n % 10 >= 2 && n % 10 <= 4 && "
          "(n % 100 < 12 || n % 100 > 14) ? 1 : 2);",
    "uk": "nplurals=3; plural=(n % 10 == 1 && n % 100 != 11 ? 0 : n % 10 >= 2 && n % 10 <= 4 && "
          "(n % 100 < 12 || n % 100 > 14) ? 1 : 2);",
    "pl": "nplurals=3; plural=(n == 1 ? 0 : n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14) ? 1 : 2);",
    "zh": "nplurals=1; plural=0;",
    "ja": "nplurals=1; plural=0;",
    "ar": "nplurals=6; plural=(n == 0 ? 0 : n == 1 ? 1 : n == 2 ? 2 : n % 100 >= 3 && n % 100 <= 10 ? 3 "
          ": n % 100 >= 11 ? 4 : 5);",
    "he": "nplurals=3; plural=(n == 1 ? 0 : n == 2 ? 1 : 2);",
}

# The CLDR categories each plural header's forms stand for, in order.
CATEGORIES = {
    PLURAL_FORMS["en"]: ["one", "other"],
    PLURAL_FORMS["es"]: ["one", "many", "other"],
    PLURAL_FORMS["fr"]: ["one", "many", "other"],
    PLURAL_FORMS["ru"]: ["one", "few", "many"],
    PLURAL_FORMS["pl"]: ["one", "few", "many"],
    PLURAL_FORMS["zh"]: ["other"],
    PLURAL_FORMS["ar"]: ["zero", "one", "two", "few", "many", "other"],
    PLURAL_FORMS["he"]: ["one", "two", "other"],
}

Entry = collections.namedtuple("Entry", "english plural forms fuzzy")


def quote(text):
    escaped = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t")
    return '"' + escaped + '"'


def unquote(text):
    body, out, i = text.strip()[1:-1], [], 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            i += 1
            c = {"n": "\n", "t": "\t"}.get(body[i], body[i])
        out.append(c)
        i += 1
    return "".join(out)


def read_english():
    table = json.loads((STRINGS / "en.json").read_text(encoding="utf-8"))
    entries = {}
    for key in sorted(table):
        value = table[key]
        if isinstance(value, dict):
            entries[key] = Entry(value["one"], value["other"], None, False)
        else:
            entries[key] = Entry(value, None, None, False)
    return entries


def read_po(path):
    """Header text and entries by msgctxt."""
    header, entries = "", {}
    current, field, fuzzy = None, None, False

    def finish():
        nonlocal header
        if current is None:
            return
        if current.get("msgctxt") is None:
            header = current.get("msgstr[]", [""])[0]
        else:
            entries[current["msgctxt"]] = Entry(current.get("msgid", ""), current.get("msgid_plural"),
                                                current.get("msgstr[]", []), current["fuzzy"])

    for line in path.read_text(encoding="utf-8").splitlines() + [""]:
        line = line.strip()
        if not line:
            finish()
            current, field = None, None
            continue
        if line.startswith("#"):
            if line.startswith("#,") and "fuzzy" in line:
                fuzzy = True
            continue
        if line.startswith('"'):
            if field == "msgstr[]":
                current["msgstr[]"][-1] += unquote(line)
            else:
                current[field] += unquote(line)
            continue
        keyword, _, value = line.partition(" ")
        if current is None:
            current, fuzzy = {"fuzzy": fuzzy}, False
        if keyword.startswith("msgstr"):
            current.setdefault("msgstr[]", []).append(unquote(value))
            field = "msgstr[]"
        else:
            current[keyword] = unquote(value)
            field = keyword
    return header, entries


def write_entry(out, key, entry, nforms):
    if entry.fuzzy:
        out.append("#, fuzzy")
    out.append("msgctxt " + quote(key))
    out.append("msgid " + quote(entry.english))
    if entry.plural is None:
        out.append("msgstr " + quote((entry.forms or [""])[0]))
    else:
        out.append("msgid_plural " + quote(entry.plural))
        forms = list(entry.forms or [])
        forms += [""] * (nforms - len(forms))
        for i, form in enumerate(forms[:nforms]):
            out.append("msgstr[%d] %s" % (i, quote(form)))
    out.append("")


def header_for(language, plural_forms):
    return ("Project-Id-Version: Quillora\n"
            "Language: %s\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=UTF-8\n"
            "Content-Transfer-Encoding: 8bit\n"
            "Plural-Forms: %s\n") % (language, plural_forms)


def write_po(path, header, english, translated, nforms):
    out = ["# Quillora's texts. Keys are the msgctxt; keep each %1, %2 of the English text.",
           'msgid ""', 'msgstr ""'] + [quote(line + "\n") for line in header.split("\n") if line] + [""]
    for key, source in english.items():
        old = translated.get(key)
        if old is None or (old.plural is None) != (source.plural is None):
            entry = source._replace(forms=None, fuzzy=False)
        else:
            changed = old.english != source.english or old.plural != source.plural
            entry = source._replace(forms=old.forms, fuzzy=old.fuzzy or (changed and any(old.forms)))
        write_entry(out, key, entry, nforms)
    path.write_text("\n".join(out), encoding="utf-8")


def plural_forms_of(header):
    for line in header.split("\n"):
        if line.startswith("Plural-Forms:"):
            return line.partition(":")[2].strip()
    return PLURAL_FORMS["en"]


def nplurals(plural_forms):
    return int(plural_forms.split("nplurals=")[1].split(";")[0])


# Which key of the string table each translated field of resources/desktop/ takes.
DESKTOP = ROOT / "resources" / "desktop"
DESKTOP_ENTRIES = {
    "quillora.desktop": {"GenericName": "desktop_entry_generic_name", "Comment": "desktop_entry_comment",
                         "Keywords": "desktop_entry_keywords"},
    "quillora-send.desktop": {"Name": "desktop_send_with_quillora", "Comment": "desktop_entry_send_comment"},
}
METAINFO = ("io.github.quillora.Quillora.metainfo.xml.in", "summary", "desktop_entry_comment")


def confirmed_translations(key):
    """(language, text) of every catalogue with a confirmed translation of key."""
    found = []
    for path in sorted((STRINGS / "po").glob("*.po")):
        entry = read_po(path)[1].get(key)
        if entry and not entry.fuzzy and entry.plural is None and entry.forms and entry.forms[0]:
            found.append((path.stem, entry.forms[0]))
    return found


def update_desktop_files():
    for name, fields in DESKTOP_ENTRIES.items():
        path = DESKTOP / name
        out = []
        for line in path.read_text(encoding="utf-8").splitlines():
            field = line.split("=", 1)[0]
            if "[" in field and field.split("[")[0] in fields:
                continue  # written anew below
            out.append(line)
            if field in fields:
                out += ["%s[%s]=%s" % (field, language, text) for language, text in confirmed_translations(fields[field])]
        path.write_text("\n".join(out) + "\n", encoding="utf-8")
    name, element, key = METAINFO
    path = DESKTOP / name
    out = []
    for line in path.read_text(encoding="utf-8").splitlines():
        if re.search(r"<%s xml:lang=" % element, line):
            continue
        out.append(line)
        if line.strip().startswith("<%s>" % element):
            indent = line[: len(line) - len(line.lstrip())]
            out += ['%s<%s xml:lang="%s">%s</%s>' % (indent, element, language, escape(text), element)
                    for language, text in confirmed_translations(key)]
    path.write_text("\n".join(out) + "\n", encoding="utf-8")


def update(languages_to_add=()):
    english = read_english()
    template_header = header_for("", PLURAL_FORMS["en"])
    write_po(STRINGS / "quillora.pot", template_header, english, {}, 2)
    po_dir = STRINGS / "po"
    po_dir.mkdir(exist_ok=True)
    for language in languages_to_add:
        path = po_dir / (language + ".po")
        if not path.exists():
            rule = PLURAL_FORMS.get(language, PLURAL_FORMS.get(language.split("_")[0], PLURAL_FORMS["en"]))
            write_po(path, header_for(language, rule), english, {}, nplurals(rule))
    for path in sorted(po_dir.glob("*.po")):
        header, translated = read_po(path)
        write_po(path, header, english, translated, nplurals(plural_forms_of(header)))
        untranslated = sum(1 for key in english if not any((translated.get(key) or Entry("", None, [], 0)).forms or []))
        print("%s: %d of %d keys untranslated" % (path.name, untranslated, len(english)))
    update_desktop_files()


def catalogue_path(language):
    path = STRINGS / "po" / (language + ".po")
    if not path.exists():
        sys.exit("%s does not exist (start it with --add %s)" % (path, language))
    return path


def untranslated(language):
    """The keys the language lacks (empty or fuzzy), with their English to translate."""
    english = read_english()
    header, translated = read_po(catalogue_path(language))
    n = nplurals(plural_forms_of(header))
    categories = CATEGORIES.get(plural_forms_of(header), [str(i) for i in range(n)])
    wanted = {}
    for key, source in english.items():
        entry = translated.get(key)
        if entry and not entry.fuzzy and entry.forms and all(entry.forms):
            continue
        if source.plural is None:
            wanted[key] = source.english
        else:
            wanted[key] = {category: source.english if category == "one" else source.plural
                           for category in categories}
    json.dump(wanted, sys.stdout, ensure_ascii=False, indent=2)  # keys in the order of en.json
    sys.stdout.write("\n")


def import_translations(language, json_path):
    """Puts the translations of a JSON file ({key: text} or {key: [forms]}) into the catalogue."""
    english = read_english()
    path = catalogue_path(language)
    header, translated = read_po(path)
    n = nplurals(plural_forms_of(header))
    categories = CATEGORIES.get(plural_forms_of(header), [str(i) for i in range(n)])
    problems = []
    for key, value in json.loads(pathlib.Path(json_path).read_text(encoding="utf-8")).items():
        source = english.get(key)
        if isinstance(value, dict):  # {category: form}, as --untranslated writes it
            value = [value.get(category, "") for category in categories]
        forms = value if isinstance(value, list) else [value]
        if source is None:
            problems.append("%s: no such key in en.json" % key)
        elif (source.plural is None) == isinstance(value, list) or len(forms) != (1 if source.plural is None else n):
            problems.append("%s: needs %s" % (key, "one text" if source.plural is None else "a list of %d forms" % n))
        elif not all(isinstance(form, str) and form for form in forms):
            problems.append("%s: a form is empty" % key)
        else:
            translated[key] = source._replace(forms=forms, fuzzy=False)
    write_po(path, header, english, translated, n)
    for problem in problems:
        print("not imported: " + problem, file=sys.stderr)
    update()
    return not problems


if __name__ == "__main__":
    args = sys.argv[1:]
    if args[:1] == ["--add"] and len(args) == 2:
        update([args[1]])
    elif args[:1] == ["--untranslated"] and len(args) == 2:
        untranslated(args[1])
    elif args[:1] == ["--import"] and len(args) == 3:
        sys.exit(0 if import_translations(args[1], args[2]) else 1)
    elif not args:
        update()
    else:
        sys.exit(__doc__)
