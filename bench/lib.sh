# Helpers the benchmark scripts share; source it.

# A loopback port nobody listens on right now.
free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits until URL answers, for at most SECONDS; fails otherwise.
wait_for() {  # url, seconds
  for _ in $(seq 1 $(( $2 * 10 ))); do
    curl -s -m 1 -o /dev/null "$1" && return 0
    sleep 0.1
  done
  return 1
}
