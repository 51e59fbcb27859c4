# Sourced by scripts that serve a store on 127.0.0.1 for a while.
#   start_zyt_server SERVER STORE WORK [extra args]
# starts SERVER on a free port with its output and access log in WORK, sets
# server_pid and base (the server's http://host:port/), and stops it when the
# sourcing script exits.
server_pid=
stop_server() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
}
trap stop_server EXIT

start_zyt_server() {
    local server=$1 store=$2 work=$3
    shift 3
    "$server" --store "$store" --bind 127.0.0.1 --port 0 --access-log "$work/access.log" "$@" \
        >"$work/server.out" 2>&1 &
    server_pid=$!
    base=
    for _ in $(seq 1 100); do
        base=$(grep -o 'http://[^ ]*/' "$work/server.out" 2>/dev/null | head -n 1 || true)
        [ -n "$base" ] && return 0
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$work/server.out" >&2
    echo "zyt_server did not start" >&2
    return 1
}
