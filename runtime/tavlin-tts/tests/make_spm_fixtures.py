#!/usr/bin/env python3
"""Trains the tokenizer test models with SentencePiece's own spm_train.

usage: make_spm_fixtures.py SPM_TRAIN OUT_DIR

Writes OUT_DIR/fallback.model (byte fallback) and OUT_DIR/plain.model, both
unigram with the identity normalizer, from a made-up corpus of syllable
words. Character coverage below 1 leaves rare characters out, so encoding
exercises the unknown and byte-fallback paths.
"""
import os
import random
import subprocess
import sys

SYLLABLES = ["ka", "to", "ri", "an", "the", "ing", "mo", "sel", "ver", "qu", "ly", "ex",
             "\u00e9t\u00e9", "na\u00ef", "stra\u00df", "\u03b1\u03bb", "o"]


def sentence(rng):
    words = []
    for _ in range(rng.randint(1, 12)):
        w = "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 4)))
        if rng.random() < 0.08:
            w += ","
        if rng.random() < 0.03:
            w += chr(0x4E00 + rng.randrange(100))
        if rng.random() < 0.02:
            w += "42"
        words.append(w)
    return " ".join(words) + ("." if rng.random() < 0.8 else "?")


def main():
    spm_train, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(7)
    corpus = os.path.join(out_dir, "corpus.txt")
    with open(corpus, "w", encoding="utf-8") as f:
        for _ in range(4000):
            f.write(sentence(rng) + "\n")
    for name, extra in (("fallback", ["--byte_fallback=true"]), ("plain", [])):
        subprocess.run([spm_train, f"--input={corpus}", f"--model_prefix={os.path.join(out_dir, name)}",
                        "--model_type=unigram", "--vocab_size=400", "--normalization_rule_name=identity",
                        "--character_coverage=0.995", "--num_threads=1", "--minloglevel=2"] + extra,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
