#!/usr/bin/env bash
# The demo of scripts/run.sh in the database directory DATA: the user demo,
# whose password ~/.zoqpass holds for PORT, and the database demo with its
# sample tables. Creates only what is missing and gives the user a new
# password when ~/.zoqpass no longer holds the right one; it never removes
# anything, since the directory may hold other users and databases.
#
#   bash scripts/demo-db.sh ZOQDB DATA PORT
set -euo pipefail

zoqdb_bin=$1
data=$2
port=$3
db=demo
user=demo
passfile=$HOME/.zoqpass

zoqdb() { II_DATABASE=$data "$zoqdb_bin" "$@"; }

# The names in the first column of a zoqdb list (without its header).
listed() { zoqdb "$1" 2>/dev/null | tail -n +2 | cut -d'|' -f1 | grep -qxF "$2"; }

# The password of the demo user as ~/.zoqpass holds it, or nothing.
stored_password() {
  [ -f "$passfile" ] || return 0
  grep -F "localhost:$port:$db:$user:" "$passfile" | tail -1 | cut -d: -f5-
}

# 11 characters: the connection packet holds a password of at most 11.
new_password() { LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 11 || true; }

# Only the hash is in the database; the password itself goes to the password
# file that zoqsql reads, readable by its owner only.
store_password() {
  local tmp
  tmp=$(umask 077 && mktemp "$HOME/.zoqpass.XXXXXX")
  if [ -f "$passfile" ]; then
    grep -vF "localhost:$port:$db:$user:" "$passfile" >"$tmp" || true
  fi
  printf 'localhost:%s:%s:%s:%s\n' "$port" "$db" "$user" "$1" >>"$tmp"
  chmod 600 "$tmp"
  mv "$tmp" "$passfile"
}

if [ ! -d "$data" ]; then
  mkdir -p "$data"
  chmod 700 "$data"
fi

pw=$(stored_password)
if ! listed listusers "$user"; then
  pw=$(new_password)
  printf '%s\n' "$pw" | zoqdb createuser "$user" --password-stdin
  store_password "$pw"
  echo "created user '$user' (password in $passfile)"
elif [ -z "$pw" ] || ! ZOQ_USERID=$user ZOQ_PASSWORD=$pw zoqdb checkpw 2>/dev/null; then
  pw=$(new_password)
  printf '%s\n' "$pw" | zoqdb passwd "$user" --password-stdin
  store_password "$pw"
  echo "gave user '$user' a new password (in $passfile)"
else
  echo "keeping user '$user' (password in $passfile)"
fi

if listed listdbs "$db"; then
  echo "keeping database '$db'"
else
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
  echo "created database '$db' with the tables customers and orders"
fi
