"""Fetches every row of "select id, name, val, day from ft" through pyodbc.

    python3 pyodbc_fetch.py CONNECTION_STRING ROWS

Prints the seconds that execute and fetch took (the best of two runs) and
fails when the row count differs from ROWS.
"""
import sys
import time

import pyodbc


def fetch_all(conn, rows):
    cur = conn.cursor()
    t0 = time.perf_counter()
    cur.execute("select id, name, val, day from ft")
    n = 0
    while True:
        chunk = cur.fetchmany(1000)
        if not chunk:
            break
        n += len(chunk)
    elapsed = time.perf_counter() - t0
    cur.close()
    if n != rows:
        sys.exit("expected %d rows, fetched %d" % (rows, n))
    return elapsed


def main():
    connstr, rows = sys.argv[1], int(sys.argv[2])
    conn = pyodbc.connect(connstr, autocommit=True)
    print("%.6f" % min(fetch_all(conn, rows) for _ in range(2)))


main()
