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
