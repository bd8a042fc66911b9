#!/usr/bin/env bash
# on_terminal.sh LOG COMMAND...
# Runs COMMAND on a pseudo-terminal of 80 x 50 that echoes nothing, as a
# console program sees a terminal, with its standard output going to LOG;
# then shows LOG and gives COMMAND's exit status. Standard input and error
# stay on the terminal: with both output streams redirected, wine would
# show the console nowhere.
set -u
log=$1
shift
command=$(printf '%q ' "$@")
SHELL=/bin/sh script --quiet --return \
  --command "stty rows 50 cols 80 -echo && exec $command > $(printf '%q' "$log")" /dev/null \
  < /dev/null > /dev/null
status=$?
cat "$log"
exit $status
