"""DB-API use of the driver through pyodbc, as applications write it.

Run by odbc_clients_test with ZOQ_ODBC_CONNSTR (a DSN-less connection
string) and ODBCSYSINI/ODBCINI naming the test registration. Each check
raises on failure; the script prints "ok" at the end.
"""
import datetime
import os
import sys

import pyodbc

conn = pyodbc.connect(os.environ["ZOQ_ODBC_CONNSTR"], autocommit=True)
cur = conn.cursor()

# execute with parameters of every Python type pyodbc binds
cur.execute("create table py_things (id integer not null, name varchar(40), "
            "score float, born date)")
rows = [
    (1, "Ada", 36.5, datetime.datetime(1815, 12, 10, 0, 0, 0)),
    (2, "gr\u00fc\u00df", None, datetime.datetime(1912, 6, 23, 8, 30, 0)),
    (3, None, -0.125, None),
]
for r in rows:
    cur.execute("insert into py_things values (?, ?, ?, ?)", *r)
    assert cur.rowcount == 1, cur.rowcount

# description names and types
cur.execute("select id, name, score, born from py_things where id >= ? order by id", 1)
names = [d[0] for d in cur.description]
assert names == ["id", "name", "score", "born"], names
types = [d[1] for d in cur.description]
assert types == [int, str, float, datetime.datetime], types
got = cur.fetchall()
assert [tuple(r) for r in got] == rows, got

# fetchmany in portions
cur.execute("select id from py_things order by id")
assert [r[0] for r in cur.fetchmany(2)] == [1, 2]
assert [r[0] for r in cur.fetchmany(2)] == [3]
assert cur.fetchmany(2) == []

# commit and rollback
conn.autocommit = False
cur.execute("insert into py_things values (10, 'rolled back', 0, NULL)")
conn.rollback()
cur.execute("insert into py_things values (11, 'kept', 0, NULL)")
conn.commit()
cur.execute("select id from py_things where id >= 10")
assert [r[0] for r in cur.fetchall()] == [11]
conn.autocommit = True

# executemany runs once per row
cur.executemany("insert into py_things (id, name) values (?, ?)", [(20, "a"), (21, "b")])
assert cur.execute("select count(*) from py_things where id >= 20").fetchone()[0] == 2

# catalog functions
tables = [t.table_name for t in cur.tables(table="py_things")]
assert tables == ["py_things"], tables
cols = [(c.column_name, c.data_type, c.nullable) for c in cur.columns(table="py_things")]
assert cols == [("id", 4, 0), ("name", 12, 1), ("score", 8, 1), ("born", 93, 1)], cols

# getinfo
assert conn.getinfo(pyodbc.SQL_DRIVER_ODBC_VER) == "03.52"
assert conn.getinfo(pyodbc.SQL_DRIVER_NAME) == "libzoqodbc.so"
assert conn.getinfo(pyodbc.SQL_DEFAULT_TXN_ISOLATION) == pyodbc.SQL_TXN_READ_COMMITTED

# errors carry the server's text, and the connection stays usable
try:
    cur.execute("select * from no_such_table")
    raise AssertionError("no error")
except pyodbc.Error as e:
    assert "no_such_table" in str(e), str(e)
assert cur.execute("select count(*) from py_things").fetchone()[0] == 6

print("ok")
