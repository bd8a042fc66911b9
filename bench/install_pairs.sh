#!/usr/bin/env bash
# The shell loop a sysop might write instead of glent. mv -n reports a
# refused move neither by a message nor by its exit status (coreutils 9.1),
# so each move is judged by what is on the disk afterwards.
set -u
count=$(tr -dc '0-9-' < vesk.cfg)
count=${count:-0}
added=0
for screen in *.an-; do
  [ -e "$screen" ] || continue
  companion="${screen%.an-}.cf-"
  number=$(( (count + 1 + 32768) % 65536 - 32768 ))  # the count file's 16 bits
  mv -n -- "$screen" "vesk$number.ans"
  if [ -e "$screen" ] || [ ! -e "vesk$number.ans" ]; then
    continue
  fi
  mv -n -- "$companion" "vesk$number.cfg" 2> /dev/null
  if [ -e "$companion" ] || [ ! -e "vesk$number.cfg" ]; then
    mv -n -- "vesk$number.ans" "$screen"
    continue
  fi
  count=$number
  added=$((added + 1))
done
printf '%s' "$count" > vesk.cfg.new && sync vesk.cfg.new && mv -f vesk.cfg.new vesk.cfg
echo "$added prompts have been added to your collection."
