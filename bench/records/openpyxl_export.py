"""The same export with openpyxl's write-only mode, for comparison.

usage: openpyxl_export.py DB ROWS OUT  -> prints "seconds peak_mb"
"""
import datetime
import resource
import sqlite3
import sys
import time

import openpyxl

TITLES = ["产品编号", "线路编号", "线路名称", "杆塔编号", "相", "放电次数", "电池状态", "采集时间"]


def main():
    db, rows, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    start = time.monotonic()
    con = sqlite3.connect(db)
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet()
    ws.append(TITLES)
    for r in con.execute("select * from v_charge_info limit ?", (rows,)):
        r = list(r)
        r[7] = datetime.datetime.strptime(r[7], "%Y-%m-%d %H:%M:%S")
        ws.append(r)
    wb.save(out)
    seconds = time.monotonic() - start
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(f"{seconds:.3f} {peak_mb:.1f}")


main()
