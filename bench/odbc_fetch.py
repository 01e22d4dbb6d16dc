#!/usr/bin/env python3
"""The bare ODBC client the station's logo path is measured against.

Reads a JSON object {"connect": ..., "sql": ..., "runs": N} on standard input: the station's own
connection string and query, so that the same row comes through the same driver manager and
driver. For each run it connects, runs the query, fetches the row with its picture and
disconnects, and prints the milliseconds connect and fetch took, one line a run.
"""
import json
import sys
import time

import pyodbc

job = json.load(sys.stdin)
for _ in range(job["runs"]):
    start = time.perf_counter()
    connection = pyodbc.connect(job["connect"], autocommit=True)
    row = connection.cursor().execute(job["sql"]).fetchone()
    elapsed = (time.perf_counter() - start) * 1000
    if row is None:
        sys.exit("odbc_fetch: the query returned no row")
    connection.close()
    print(f"{elapsed:.3f}", flush=True)
