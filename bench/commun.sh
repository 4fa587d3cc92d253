# Shared by the benchmark scripts (sourced, not run).

# port_libre NAME: a loopback port that no socket uses, outside the ephemeral range, within Torvane's
# 200..64000; NAME prefixes the error message.
port_libre() {
  local bas haut p
  read -r bas haut </proc/sys/net/ipv4/ip_local_port_range
  for _ in $(seq 100); do
    if [ "$bas" -gt 20100 ]; then p=$((20000 + RANDOM % (bas - 20000))); else p=$((haut + 1 + RANDOM % 1000)); fi
    if [ "$p" -le 64000 ] && [ -z "$(ss -Htan "( sport = :$p )")" ]; then
      echo "$p"
      return 0
    fi
  done
  echo "${1:-bench}: no free port found" >&2
  return 1
}

# fichier_banc FILE SIZE: the served file of SIZE bytes, one line without commas, so that Torvane's field-wise
# reading sends it byte for byte.
fichier_banc() {
  local debut='<html><head><title>bench</title></head><body><p>' fin='</p></body></html>' corps=""
  while [ ${#corps} -lt "$2" ]; do corps+="lorem ipsum dolor sit amet "; done
  corps="${corps:0:$(($2 - ${#debut} - ${#fin}))}"
  printf '%s%s%s' "$debut" "$corps" "$fin" >"$1"
  [ "$(wc -c <"$1")" -eq "$2" ] && ! grep -q '[,"]' "$1"
}

# installe PACKAGE...: installs Debian packages with apt-get, as root or through sudo; RUNLEVEL=1 keeps their
# scripts from starting a system service.
installe() {
  local sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  echo "installing $*"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive RUNLEVEL=1 apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive RUNLEVEL=1 apt-get install -y -qq --no-install-recommends "$@"
}

# arrete PID [TENTHS]: stops one process that the script started, by its id: TERM, then KILL once it has
# not ended within TENTHS tenths of a second (default 50).
arrete() {
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq "${2:-50}"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
