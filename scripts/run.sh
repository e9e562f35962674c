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
# Re-running keeps the demo database and user when they still work together
# with the password in ~/.zoqpass, and recreates them cleanly otherwise.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${ZOQ_DEMO_DIR:-$HOME/zoq-demo}
data=$work/data
build=${ZOQ_BUILD_DIR:-$root/build}
bin=$build/bin
db=demo
user=demo
passfile=$HOME/.zoqpass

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


zoqdb() { II_DATABASE=$data "$bin/zoqdb" "$@"; }

# The password of the demo user as ~/.zoqpass holds it, or nothing.
stored_password() {
  [ -f "$passfile" ] || return 0
  grep -F "localhost:$port:$db:$user:" "$passfile" | tail -1 | cut -d: -f5-
}

demo_works() {
  local pw=$1
  [ -n "$pw" ] && [ -d "$data" ] || return 1
  ZOQ_USERID=$user ZOQ_PASSWORD=$pw zoqdb checkpw 2>/dev/null || return 1
  echo "select count(*) from customers;" | zoqdb sql "$db" >/dev/null 2>&1
}

create_demo() {
  rm -rf "$data"
  mkdir -p "$data"
  chmod 700 "$data"
  # 11 characters: the connection packet holds a password of at most 11.
  local pw
  pw=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 11 || true)
  printf '%s\n' "$pw" | zoqdb createuser "$user" --password-stdin
  zoqdb createdb "$db" --owner "$user"
  zoqdb sql "$db" >/dev/null <<'SQL'
create table customers (id integer not null, name varchar(40) not null, city varchar(30));
insert into customers values (1, 'Ada Lovelace', 'London');
insert into customers values (2, 'Alan Turing', 'Wilmslow');
insert into customers values (3, 'Grace Hopper', 'Arlington');
create table orders (id integer not null, customer_id integer not null, item varchar(40), amount float);
insert into orders values (100, 1, 'analytical engine', 1843.5);
insert into orders values (101, 2, 'bombe', 1940.0);
insert into orders values (102, 3, 'compiler', 1952.25);
insert into orders values (103, 1, 'punched cards', 12.0);
SQL
  # Only the hash is in the database; the password itself goes to the
  # password file that zoqsql reads, readable by its owner only.
  local tmp
  tmp=$(umask 077 && mktemp "$HOME/.zoqpass.XXXXXX")
  if [ -f "$passfile" ]; then
    grep -vF "localhost:$port:$db:$user:" "$passfile" >"$tmp" || true
  fi
  printf 'localhost:%s:%s:%s:%s\n' "$port" "$db" "$user" "$pw" >>"$tmp"
  chmod 600 "$tmp"
  mv "$tmp" "$passfile"
}

echo "== demo database in $data"
mkdir -p "$work"
if demo_works "$(stored_password)"; then
  echo "keeping the existing database '$db' and user '$user'"
else
  create_demo
  echo "created database '$db' and user '$user' (password in $passfile)"
fi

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
