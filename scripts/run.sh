#!/usr/bin/env bash
# Builds the project and runs the broker zoqserver in the foreground on the
# bundled configuration (etc/vantorum.cfg), serving a demo database of the
# embedded runtime. Prints the zoqsql command that connects to it.
#
#   bash scripts/run.sh
#
# Settings (environment): ZOQ_DEMO_DIR working directory (default
# ~/zoq-demo), ZOQ_PORT listening port (default: the configuration's, 7001),
# ZOQ_BUILD_DIR build directory (default build), ZOQ_JOBS build jobs.
# Re-running keeps the database directory and what it holds (scripts/demo-db.sh
# creates only what of the demo is missing).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${ZOQ_DEMO_DIR:-$HOME/zoq-demo}
data=$work/data
build=${ZOQ_BUILD_DIR:-$root/build}
bin=$build/bin
db=demo
user=demo

die() { echo "run.sh: $*" >&2; exit 1; }

# The paths go into a configuration (where ';' starts a comment) and into a
# shell command line in single quotes.
for p in "$build" "$work"; do
  case $p in
    *[\;\'\|\&\\]* | *$'\n'*) die "cannot use the path '$p' (no ; ' | & \\ or newline, please)" ;;
  esac
done

port=${ZOQ_PORT:-$(sed -n 's/^[[:space:]]*Port[[:space:]]*=[[:space:]]*\([0-9]*\).*/\1/p' "$root/etc/vantorum.cfg" | head -1)}
[[ $port =~ ^[0-9]+$ ]] && ((port > 0 && port < 65536)) || die "bad port '$port'"
# Something already accepting on the port (often a broker started before)
# would make the broker fail after the banner; say so before anything else.
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  die "port $port is already in use (a running zoqserver? stop it with zoqstop $port, or set ZOQ_PORT)"
fi

echo "== dependencies"
bash "$root/scripts/install-deps.sh"

echo "== build"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j "${ZOQ_JOBS:-$(nproc)}" --target zoqserver ingagent zoqdb zoqsql zoqstop

echo "== demo database in $data"
mkdir -p "$work"
bash "$root/scripts/demo-db.sh" "$bin/zoqdb" "$data" "$port"

sed -e "s|@ZOQ_BIN@|$bin|g" -e "s|@ZOQ_DATA@|$data|g" -e "s|@ZOQ_WORK@|$work|g" \
    -e "s|^\([[:space:]]*Port[[:space:]]*=\).*|\1 $port|" \
    "$root/etc/vantorum.cfg" >"$work/vantorum.cfg"

port_flag=""
[ "$port" = 7001 ] || port_flag="-p $port "
cat <<EOT

== zoqserver on port $port (working directory $work; stop with Ctrl-C or
   $bin/zoqstop $port). Connect with:

    $bin/zoqsql $port_flag$db $user

EOT
cd "$work"
exec "$bin/zoqserver"
