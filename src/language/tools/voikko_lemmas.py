#!/usr/bin/python3
"""Finnish words with their lemmas, from Voikko's morphology (voikko-fi).

Reads words, one a line; writes "word lemma" lines, one for each distinct
base form Voikko gives the word, in its order. Words it does not know are
left out. Used at build time: python3-libvoikko is Debian's binding."""
import os
import sys

import libvoikko


def main(words_path, output_path):
    voikko = libvoikko.Voikko("fi")
    with open(words_path, encoding="utf-8") as words, open(output_path + ".part", "w", encoding="utf-8") as out:
        for line in words:
            word = line.strip()
            if not word:
                continue
            seen = []
            for analysis in voikko.analyze(word):
                lemma = analysis.get("BASEFORM")
                if lemma and lemma not in seen:
                    seen.append(lemma)
                    out.write(word + " " + lemma + "\n")
    voikko.terminate()
    os.replace(output_path + ".part", output_path)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
