#!/bin/sh
# Stands in for the orvanta command-line client: prints how it was started, one line each,
# and ends with the exit code in ORVANTA_FAKE_CLI_EXIT (0 when unset).
printf 'argc=%s\n' "$#"
for a in "$@"; do
  printf 'arg=[%s]\n' "$a"
done
printf 'cwd=%s\n' "$(pwd)"
printf 'panel=%s\n' "${ORVANTA_PANEL_URL-unset}"
exit "${ORVANTA_FAKE_CLI_EXIT:-0}"
