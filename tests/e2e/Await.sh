# Waiting for what can be seen, never for a fixed time; sourced, not run (by
# Harness.sh and the sound servers' scripts). The sourcing script defines fail.
#   now                      the time in microseconds
#   await SECONDS WHAT CMD   runs CMD until it succeeds; after SECONDS: fail "WHAT, not
#                            within SECONDS s"
#   quietly CMD              CMD with its output dropped (await ... quietly pactl info)
# A bound is generous (about ten times what an idle machine takes), so that it holds on
# a busy machine: it catches what never comes, and judges no time.

quietly() { "$@" >/dev/null 2>&1; }
now() { echo "${EPOCHREALTIME/./}"; }

await() { # seconds what command...
  local limit=$(($1 * 1000000)) what=$2 from
  shift 2
  from=$(now)
  until "$@"; do
    [ $(($(now) - from)) -gt "$limit" ] && fail "$what, not within $((limit / 1000000)) s"
    sleep 0.05 # the poll's period
  done
  return 0
}
