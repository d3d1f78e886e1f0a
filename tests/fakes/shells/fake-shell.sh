# The body of the fake shells, sourced by each of them. $0 is the shell as it was started.
#
# With FAKE_AGENT_LOG=<file> set, a start record is appended to that file (one append):
#   === shell <name> <pid>
#   arg=[<argument>]       one per argument, in order
#   cwd=[<working folder>]
#   ORVANTA_BIN=[<value>]            or "ORVANTA_BIN unset"; likewise ZDOTDIR,
#   ORVANTA_USER_ZDOTDIR=[<value>]   ORVANTA_USER_ZDOTDIR and PATH
#   === end <pid>
#
# Then it behaves like an interactive shell: a command given as "-c <command>" (or "-lc", "-ilc",
# as a login-shell probe gives it) runs in /bin/sh; otherwise the shell is /bin/sh -i. The fake
# bash hands its arguments to the real bash instead, so its --rcfile is really read.

fake_name=${0##*/}

fake_var() {
  eval "fake_set=\${$1+set}"
  if [ "$fake_set" = set ]; then
    eval "printf '%s=[%s]\n' \"\$1\" \"\$$1\""
  else
    printf '%s unset\n' "$1"
  fi
}

if [ -n "$FAKE_AGENT_LOG" ]; then
  fake_record="=== shell $fake_name $$"
  for fake_arg in "$@"; do
    fake_record="$fake_record
arg=[$fake_arg]"
  done
  fake_record="$fake_record
cwd=[$(pwd)]
$(fake_var ORVANTA_BIN)
$(fake_var ZDOTDIR)
$(fake_var ORVANTA_USER_ZDOTDIR)
$(fake_var PATH)
=== end $$"
  /bin/cat >> "$FAKE_AGENT_LOG" <<FAKE_RECORD_END
$fake_record
FAKE_RECORD_END
fi

[ "$fake_name" = bash ] && exec /bin/bash "$@"
case "$1" in
  -c | -lc | -ilc | -lic) exec /bin/sh -c "$2" ;;
esac
exec /bin/sh -i
