#!/usr/bin/env python3
"""Builds the word-frequency lists resources/frequency-<code>.json.

Counts come from text that Debian ships, never from guesses:
  - the Dasher training texts (package dasher-data, /usr/share/dasher/), one
    per language: every word of the text counted, lower-cased; words met
    fewer than MIN_COUNT times dropped, and so are names (words never written
    in lower case in the text; not applied to German, which capitalises every
    noun);
  - the word list of the jieba segmenter (package python3-jieba), whose
    dict.txt gives each Chinese word its count in jieba's training corpus.

Usage: make_frequency_lists.py [ROOT] [OUTPUT_DIR]
ROOT is where the packages are unpacked (default "/", the installed ones);
OUTPUT_DIR defaults to the resources folder above this script.
"""

import collections
import json
import os
import re
import sys
import unicodedata

MAX_WORDS = 10000
MIN_COUNT = 3

# Language code -> Dasher training text.
DASHER_TEXTS = {
    "en": "training_english_GB.txt",
    "es": "training_spanish_ES.txt",
    "it": "training_italian_IT.txt",
    "pt": "training_portuguese_BR.txt",
    "fr": "training_french_FR.txt",
    "de": "training_german_DE.txt",
    "nl": "training_dutch_NL.txt",
    "pl": "training_polish_PL.txt",
    "ru": "training_russian_RU.txt",
    "sv": "training_swedish_SE.txt",
    "da": "training_danish_DK.txt",
    "fi": "training_finnish_FI.txt",
    "cs": "training_czech_CS.txt",
    "hu": "training_hungarian_HU.txt",
}

# Letters (no digits, no underscore), with apostrophes inside a word kept.
WORD = re.compile(r"[^\W\d_]+(?:'[^\W\d_]+)*")
# French and Italian write the elided article or pronoun joined to the next
# word ("l'homme", "dell'anno"); those count as two words, the first keeping
# its apostrophe ("l'", "dell'"), but for the words that are one.
ELIDING = {"fr", "it"}
WHOLE_WITH_APOSTROPHE = {"aujourd'hui", "prud'homme", "presqu'île", "quelqu'un"}
# Ordinal indicators ("nº 3", "1ª") are letters to Unicode but no word; the
# abbreviation they end goes with them.
ORDINAL = re.compile(r"[^\W\d_]?[\u00aa\u00ba]")
# Languages whose common words are written capitalised.
CAPITALISED_NOUNS = {"de"}
HAN = re.compile(r"^[\u3400-\u4dbf\u4e00-\u9fff]+$")


def tokens_of(text, code):
    """The words of the text as written (case kept)."""
    text = unicodedata.normalize("NFC", text).replace("\u2019", "'")
    text = ORDINAL.sub(" ", text)
    for token in WORD.findall(text):
        if code in ELIDING and "'" in token and token.lower() not in WHOLE_WITH_APOSTROPHE:
            parts = token.split("'")
            for part in parts[:-1]:
                yield part + "'"
            yield parts[-1]
        else:
            yield token


def frequency_list(code, counts, total):
    ranked = sorted(counts.items(), key=lambda item: (-item[1], item[0]))[:MAX_WORDS]
    entries = []
    covered = 0
    for rank, (word, count) in enumerate(ranked, start=1):
        covered += count
        entries.append({
            "word": word,
            "rank": rank,
            "frequency": round(count * 1_000_000 / total, 2),  # per million words of the source
            "cumulativeCoverage": round(covered / total, 6),
        })
    return {"language": code, "words": entries}


def dasher_list(root, code, file_name):
    with open(os.path.join(root, "usr/share/dasher", file_name), encoding="utf-8", errors="replace") as f:
        tokens = list(tokens_of(f.read(), code))
    all_counts = collections.Counter(t.lower() for t in tokens)
    written_lower = {t for t in tokens if t == t.lower()}
    total = sum(all_counts.values())
    kept = {w: c for w, c in all_counts.items()
            if c >= MIN_COUNT and (code in CAPITALISED_NOUNS or w in written_lower)}
    return frequency_list(code, kept, total)


def jieba_list(root):
    path = os.path.join(root, "usr/lib/python3/dist-packages/jieba/dict.txt")
    counts = {}
    total = 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if len(fields) < 2 or not fields[1].isdigit():
                continue
            count = int(fields[1])
            total += count
            if HAN.match(fields[0]):
                counts[fields[0]] = count
    return frequency_list("zh", counts, total)


def write(output_dir, data):
    path = os.path.join(output_dir, "frequency-%s.json" % data["language"])
    with open(path, "w", encoding="utf-8") as f:
        f.write('{"language": "%s", "words": [\n' % data["language"])
        f.write(",\n".join(json.dumps(e, ensure_ascii=False) for e in data["words"]))
        f.write("\n]}\n")
    print("%s: %d words" % (path, len(data["words"])))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "/"
    output_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for code, file_name in DASHER_TEXTS.items():
        write(output_dir, dasher_list(root, code, file_name))
    write(output_dir, jieba_list(root))


if __name__ == "__main__":
    main()
