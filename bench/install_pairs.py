#!/usr/bin/env python3
"""The short script a user might write instead of glent: one listing, a dict
of case-folded names, link then unlink so that nothing is replaced and no
pair is split, pairs numbered in name order. The count is 16 bits, as the
collection's count file holds it."""
import os

names = os.listdir(".")
taken = {name.casefold(): name for name in names}
with open(taken["vesk.cfg"], "rb") as count_file:
    words = count_file.read().split()
count = int(words[0]) if words else 0
added = 0


def move(old, new):
    """Renames old to new unless new is taken in any case."""
    if new.casefold() in taken:
        return False
    try:
        os.link(old, new)
    except OSError:
        return False
    os.unlink(old)
    del taken[old.casefold()]
    taken[new.casefold()] = new
    return True


for screen in sorted((n for n in names if n.casefold().endswith(".an-")), key=str.casefold):
    number = (count + 1 + 32768) % 65536 - 32768
    companion = taken.get(screen[:-3].casefold() + "cf-")
    if not move(screen, f"vesk{number}.ans"):
        continue
    if companion is None or not move(companion, f"vesk{number}.cfg"):
        move(f"vesk{number}.ans", screen)
        continue
    count, added = number, added + 1

with open("vesk.cfg.new", "x") as new_count:
    new_count.write(str(count))
    new_count.flush()
    os.fsync(new_count.fileno())
os.replace("vesk.cfg.new", taken["vesk.cfg"])
directory = os.open(".", os.O_RDONLY)
os.fsync(directory)
os.close(directory)
print(f"{added} prompts have been added to your collection.")
