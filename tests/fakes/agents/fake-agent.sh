# The body of the fake agent programs, sourced by each of them after its own "--version" answer.
# $0 is the program as it was started. The programs run with whatever PATH the test gives them,
# so everything outside the shell is named in full.
#
# What a test sets in the environment:
#   FAKE_AGENT_LOG=<file>          append a start record and every input line to this file
#   FAKE_AGENT_PASTE=on            switch bracketed paste on when starting
#   FAKE_AGENT_EXIT=<code>         the exit code for an input line "exit" (0 when unset)
#   FAKE_AGENT_CHILD=1|2           start a child that ignores SIGHUP (2: SIGTERM as well) and keeps
#                                  the terminal; its pid goes to the log and to FAKE_AGENT_CHILD_PID
#   FAKE_AGENT_TRUST=mark|no-exit  print the folder-trust prompt: the selection mark before
#                                  "Yes, I trust this folder", or before "No, exit" directly above it
#   FAKE_AGENT_READ=no             never read input
#
# The start record (one append):
#   === start <name> <pid>
#   arg=[<argument>]       one per argument, in order
#   cwd=[<working folder>]
#   size=[<rows> <cols>]
#   env=<NAME>=<value>     one per variable
#   === end <pid>
# Then each input line is appended as "in <pid>=[<line>]".
#
# What a program sets before sourcing this:
#   fake_refusal=<text>            print it and end with 1 right after the start record
#   fake_conversation=<file>       append every message (an input line that isn't one of the
#                                  commands below, nor an answer to the trust prompt) to it
#
# Input lines: "exit" or "exit <code>" ends the program; "size" prints "size=[<rows> <cols>]";
# "paste on" / "paste off" switch bracketed paste; "raw" prints bytes that aren't UTF-8 between
# "raw:" and ":end"; "flood <n>" prints n bytes of "x" and then "flood done"; "deaf" stops
# reading input for good; every line is answered with "got: <line>" first.

fake_name=${0##*/}
fake_pid=$$

fake_log() {
  [ -n "$FAKE_AGENT_LOG" ] || return 0
  printf '%s\n' "$1" >> "$FAKE_AGENT_LOG"
}

fake_size() {
  /bin/stty size 2>/dev/null || echo "none"
}

if [ -n "$FAKE_AGENT_LOG" ]; then
  fake_record="=== start $fake_name $fake_pid"
  for fake_arg in "$@"; do
    fake_record="$fake_record
arg=[$fake_arg]"
  done
  fake_record="$fake_record
cwd=[$(pwd)]
size=[$(fake_size)]
$(/usr/bin/env | /bin/sed 's/^/env=/')
=== end $fake_pid"
  # One write, so the records of agents starting side by side don't interleave.
  /bin/cat >> "$FAKE_AGENT_LOG" <<FAKE_RECORD_END
$fake_record
FAKE_RECORD_END
fi

if [ -n "$fake_refusal" ]; then
  echo "$fake_refusal"
  exit 1
fi

[ "$FAKE_AGENT_PASTE" = "on" ] && printf '\033[?2004h'

case "$FAKE_AGENT_CHILD" in
  1 | 2)
    if [ "$FAKE_AGENT_CHILD" = 2 ]; then
      (trap '' HUP TERM; exec /bin/sleep 100000) &
    else
      (trap '' HUP; exec /bin/sleep 100000) &
    fi
    fake_log "child $fake_pid=[$!]"
    [ -n "$FAKE_AGENT_CHILD_PID" ] && echo $! > "$FAKE_AGENT_CHILD_PID"
    ;;
esac

echo "fake $fake_name ready"

case "$FAKE_AGENT_TRUST" in
  mark)
    printf 'Do you trust the files in this folder?\n\n\342\235\257 Yes, I trust this folder\n  No, exit\n\nEnter to confirm\n'
    ;;
  no-exit)
    printf 'Do you trust the files in this folder?\n\n\342\235\257 No, exit\n  Yes, I trust this folder\n\nEnter to confirm\n'
    ;;
esac

if [ "$FAKE_AGENT_READ" = "no" ]; then
  # A program busy with something else: its input piles up unread.
  exec /bin/sleep 100000
fi

# A message goes into the conversation before it is answered.
fake_message() {
  [ -n "$fake_conversation" ] || return 0
  case "$1" in
    "" | exit | "exit "* | size | "paste on" | "paste off" | raw | deaf | "flood "* | "$(printf '\033[B')") return 0 ;;
  esac
  /bin/mkdir -p "${fake_conversation%/*}"
  printf '%s\n' "$1" >> "$fake_conversation"
}

while IFS= read -r fake_line; do
  fake_log "in $fake_pid=[$fake_line]"
  fake_message "$fake_line"
  echo "got: $fake_line"
  case "$fake_line" in
    exit) exit "${FAKE_AGENT_EXIT:-0}" ;;
    "exit "*) exit "${fake_line#exit }" ;;
    size) echo "size=[$(fake_size)]" ;;
    "paste on") printf '\033[?2004h' ;;
    "paste off") printf '\033[?2004l' ;;
    raw) printf 'raw:\377\376\300\200\355\240\200\342\202:end\n' ;;
    deaf) exec /bin/sleep 100000 ;;
    "flood "*)
      /usr/bin/head -c "${fake_line#flood }" /dev/zero | /usr/bin/tr '\000' x
      echo "flood done"
      ;;
  esac
done
exit "${FAKE_AGENT_EXIT:-0}"
