#!/usr/bin/env bash
# Checks that `quillora --help` and the man page name the same commands and
# options. Usage: scripts/check-man-options.sh QUILLORA MAN_PAGE.scd
set -euo pipefail
quillora=$1 page=$2

# Option names (--word, -h) and the commands, one per line, sorted.
names() {
  grep -oE '(^|[^A-Za-z0-9-])--?[a-z][a-z-]*' | grep -oE -- '--?[a-z][a-z-]*' | sort -u
  printf '%s\n' serve peers send connect devices doctor offers accept reject
}
help_names=$("$quillora" --help | names)
# The man page's synopsis, commands and options: what comes before EXIT STATUS
# (later sections quote other programs' options).
page_names=$(sed '/^# EXIT STATUS/,$d' "$page" | names)
for command in serve peers send; do
  "$quillora" --help | grep -qE "^  $command( |$)" || { echo "--help does not list the command $command"; exit 1; }
  grep -qE "^\*$command\*" "$page" || { echo "$page does not describe the command $command"; exit 1; }
done
if [ "$help_names" != "$page_names" ]; then
  echo "--help and $page name different options:"
  diff <(echo "$help_names") <(echo "$page_names") | grep '^[<>]' | sed 's/^</  only in --help:/; s/^>/  only in the man page:/'
  exit 1
fi
echo "--help and the man page name the same $(echo "$help_names" | grep -c -- '^-') options"
