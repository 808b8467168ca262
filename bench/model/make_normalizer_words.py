#!/usr/bin/env python3
# Regenerating the list needs: apt-get install wamerican wfrench wngerman wspanish rime-essay skkdic
"""Builds resources/bench/normalizer-words.txt, the word list of bench_normalizer.

Words are taken at even steps from the word lists of Debian packages:
wamerican, wfrench, wngerman, wspanish (/usr/share/dict), rime-essay
(Chinese, /usr/share/rime-data/essay.txt) and skkdic (Japanese readings and
their first written form, /usr/share/skk/SKK-JISYO.L, EUC-JP). To look like
recogniser output, some words are capitalised, some apostrophes become the
typographic U+2019 and some words carry the punctuation a recogniser attaches
(",", ".", "?", "。", "、"). The result is deterministic.

Usage: bench/model/make_normalizer_words.py [output]
"""
import sys
from pathlib import Path

LATIN = [
    ("/usr/share/dict/american-english", 3500),
    ("/usr/share/dict/french", 3500),
    ("/usr/share/dict/ngerman", 2000),
    ("/usr/share/dict/spanish", 2000),
]
LATIN_MARKS = [",", ".", "?", "!"]
CJK_MARKS = ["。", "、", "？"]


def every(items, count):
    step = max(1, len(items) // count)
    return items[::step][:count]


def latin_words():
    out = []
    for path, count in LATIN:
        lines = Path(path).read_text(encoding="utf-8").split("\n")
        words = [w for w in lines if w and not w.startswith("#")]
        out += every(words, count)
    return out


def chinese_words(count):
    words = []
    for line in Path("/usr/share/rime-data/essay.txt").read_text(encoding="utf-8").split("\n"):
        word = line.split("\t")[0].strip()
        if len(word) >= 2:
            words.append(word)
    return every(words, count)


def is_japanese(text):
    return all(0x3040 <= ord(c) <= 0x30FF or 0x4E00 <= ord(c) <= 0x9FFF for c in text)


def japanese_words(count):
    text = Path("/usr/share/skk/SKK-JISYO.L").read_bytes().decode("euc_jp", errors="replace")
    lines = text.split("\n")
    start = next(i for i, l in enumerate(lines) if "okuri-nasi" in l)
    pairs = []
    for line in lines[start + 1:]:
        if line.startswith(";") or " /" not in line:
            continue
        reading, rest = line.split(" /", 1)
        written = rest.split("/")[0].split(";")[0]
        if is_japanese(reading) and is_japanese(written) and len(written) >= 2:
            pairs.append((reading, written))
    out = []
    for reading, written in every(pairs, count // 2):
        out += [written, reading]
    return out


def dress_latin(i, word):
    if "'" in word and i % 2 == 0:
        word = word.replace("'", "\u2019")
    if i % 5 == 0 and word[:1].islower():
        word = word[:1].upper() + word[1:]
    if i % 6 == 0:
        word += LATIN_MARKS[(i // 6) % len(LATIN_MARKS)]
    return word


def dress_cjk(i, word):
    if i % 4 == 0:
        word += CJK_MARKS[(i // 4) % len(CJK_MARKS)]
    return word


def main():
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "resources/bench/normalizer-words.txt"
    words = [dress_latin(i, w) for i, w in enumerate(latin_words())]
    words += [dress_cjk(i, w) for i, w in enumerate(chinese_words(1500) + japanese_words(1600))]
    # Interleave the languages so that a slice of the list is as mixed as the whole.
    mixed = sorted(range(len(words)), key=lambda i: (i * 7919) % len(words))
    output.parent.mkdir(parents=True, exist_ok=True)
    output.write_text("".join(words[i] + "\n" for i in mixed), encoding="utf-8")
    print(f"{output}: {len(words)} words")


if __name__ == "__main__":
    main()
