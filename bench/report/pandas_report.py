#!/usr/bin/python3
"""The report's findings worked out with pandas, as an engineer would script
them: the yardstick bench_report measures velmora-report against.

Reads a SQLite database of our schema and writes one line per finding,
"product<TAB>kind" (kind as the workbook's "异常" sheet names it), to --out.
The rules are the analysis library's:

- the readings of a product in time order (take_date, then id); a time that
  is not a calendar moment takes no part; readings from the period's end on
  take no part;
- a count's rise is counted from the reading before it with a count, before
  the period or in it; the increase is the sum of the rises in the period;
- 未巡检: a registered device without a reading in the period (and nothing
  else is said of it); 放电次数突增: increase >= --jump; 计数回退: a count
  below the one before, in the period; 电池预警: the battery word of the last
  reading in the period is not 正常;
- 三相动作不一致: on a tower (line id and tower) where each of the phases
  A, B, C (any case) has exactly one device read in the period, a phase whose
  increase is at least 3 and at least three times the larger of the other two
  (and of 1);
- 长期未动作: the latest reading with a count at least --still-days before
  the last one in the period with a count, not before the last reading whose
  count rose; flagged when another device of the line rose after it, up to
  that last one;
- 未登记设备: a product number the register lacks, read in the period.

A product registered twice counts at its first row.
"""

import argparse
import sqlite3
import sys

import numpy as np
import pandas as pd

KINDS = {
    "jump": "放电次数突增",
    "imbalance": "三相动作不一致",
    "fallback": "计数回退",
    "still": "长期未动作",
    "battery": "电池预警",
    "unread": "未巡检",
    "unregistered": "未登记设备",
}


def arguments():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--database", required=True, help="SQLite file")
    p.add_argument("--from", dest="start", required=True, help="first day, YYYY-MM-DD")
    p.add_argument("--to", dest="last", required=True, help="last day, YYYY-MM-DD")
    p.add_argument("--jump", type=int, default=10)
    p.add_argument("--still-days", type=int, default=365)
    p.add_argument("--out", required=True, help="where the findings go")
    return p.parse_args()


def main():
    a = arguments()
    begin = pd.Timestamp(a.start)
    end = pd.Timestamp(a.last) + pd.Timedelta(days=1)
    end_text = end.strftime("%Y-%m-%d %H:%M:%S")

    con = sqlite3.connect(f"file:{a.database}?mode=ro", uri=True)
    register = pd.read_sql_query(
        'select produ_id, line_id, tow_name, "ABC" as phase from tab_id_name order by id', con
    ).drop_duplicates("produ_id", keep="first")
    # As stored text, as the query of a period selects: a later time takes
    # no part, whether or not it is a calendar moment.
    r = pd.read_sql_query(
        "select id, produ_id, charge_time, bett_con, take_date from tab_charge where take_date < ?",
        con,
        params=[end_text],
    )
    con.close()

    r["ts"] = pd.to_datetime(r["take_date"], format="%Y-%m-%d %H:%M:%S", errors="coerce")
    r = r[r["ts"].notna()].copy()
    r["count"] = pd.to_numeric(r["charge_time"], errors="coerce")
    r["code"], products = pd.factorize(r["produ_id"])
    r = r.iloc[np.lexsort((r["id"].to_numpy(), r["ts"].to_numpy(), r["code"].to_numpy()))]
    r["in_period"] = r["ts"] >= begin

    # The readings with a count: the rises and falls.
    c = r[r["count"].notna()].copy()
    c["previous"] = c.groupby("code", sort=False)["count"].shift(1)
    c["rose"] = c["count"] > c["previous"]
    c["fell"] = c["count"] < c["previous"]
    c["rise"] = np.where(c["rose"] & c["in_period"], c["count"] - c["previous"], 0)
    in_period = r[r["in_period"]]
    counted = c[c["in_period"]]

    per = pd.DataFrame(index=pd.RangeIndex(len(products)))
    per["product"] = products
    per["readings"] = in_period.groupby("code").size()
    per["increase"] = counted.groupby("code")["rise"].sum()
    per["falls"] = counted.groupby("code")["fell"].sum()
    # The last reading's word, even an empty one (groupby's last() would skip it).
    per["battery"] = in_period.drop_duplicates("code", keep="last").set_index("code")["bett_con"]
    per["last_count_ts"] = counted.groupby("code")["ts"].max()
    per["last_rose_ts"] = c[c["rose"]].groupby("code")["ts"].max()
    per = per.fillna({"readings": 0, "increase": 0, "falls": 0})

    devices = register.merge(per, how="left", left_on="produ_id", right_on="product")
    devices = devices.fillna({"readings": 0, "increase": 0, "falls": 0, "line_id": "", "tow_name": ""})
    devices["code"] = pd.Index(products).get_indexer(devices["produ_id"])
    read = devices[devices["readings"] > 0]
    findings = []

    def flag(products_, kind):
        findings.extend((p, KINDS[kind]) for p in products_)

    flag(devices.loc[devices["readings"] == 0, "produ_id"], "unread")
    flag(read.loc[read["increase"] >= a.jump, "produ_id"], "jump")
    flag(read.loc[read["falls"] > 0, "produ_id"], "fallback")
    battery = read["battery"]
    flag(read.loc[battery.isna() | (battery != "正常"), "produ_id"], "battery")

    # Towers with exactly one device read on each of A, B and C.
    phased = read.assign(phase=read["phase"].fillna("").str.upper())
    phased = phased[phased["phase"].isin(["A", "B", "C"])]
    tower = ["line_id", "tow_name"]
    sizes = phased.groupby(tower + ["phase"]).size().unstack("phase")
    sizes = sizes.reindex(columns=["A", "B", "C"])
    complete = sizes[(sizes == 1).all(axis=1)].index
    phased = phased.set_index(tower)
    phased = phased[phased.index.isin(complete)].reset_index()
    inc = phased.pivot(index=tower, columns="phase", values="increase")
    for p, others in (("A", ["B", "C"]), ("B", ["A", "C"]), ("C", ["A", "B"])):
        larger = inc[others].max(axis=1).clip(lower=1)
        out = inc[(inc[p] >= 3) & (inc[p] >= 3 * larger)].index
        hit = phased[(phased["phase"] == p) & phased.set_index(tower).index.isin(out)]
        flag(hit["produ_id"], "imbalance")

    # Still counters: the latest reading with a count at least still_days
    # before the last in the period, since the count last rose.
    held = read[read["last_count_ts"].notna()]
    limit = held.set_index("code")["last_count_ts"] - pd.Timedelta(days=a.still_days)
    since_rose = held.set_index("code")["last_rose_ts"]
    k = c[c["code"].isin(limit.index)]
    codes = k["code"]
    k = k[(k["ts"] <= limit.reindex(codes).to_numpy())
          & ~(k["ts"] < since_rose.reindex(codes).to_numpy())]
    still = held.set_index("code").join(k.groupby("code")["ts"].max().rename("since"), how="inner")
    if len(still):
        # The rises of the registered devices, by line.
        line_of = devices.set_index("code")["line_id"]
        line_of = line_of[line_of.index >= 0]
        rises = c[c["rose"] & c["code"].isin(line_of.index)]
        rises = pd.DataFrame({"line_id": line_of.reindex(rises["code"]).to_numpy(), "ts": rises["ts"].to_numpy()})
        for line, group in still.groupby("line_id"):
            times = np.sort(rises.loc[rises["line_id"] == line, "ts"].to_numpy())
            after = np.searchsorted(times, group["since"].to_numpy(), side="right")
            up_to = np.searchsorted(times, group["last_count_ts"].to_numpy(), side="right")
            flag(group.loc[up_to > after, "produ_id"], "still")

    registered = set(register["produ_id"])
    flag(per.loc[(per["readings"] > 0) & ~per["product"].isin(registered), "product"], "unregistered")

    with open(a.out, "w", encoding="utf-8") as f:
        for product, kind in findings:
            f.write(f"{product}\t{kind}\n")
    counts = pd.Series([k for _, k in findings], dtype=object).value_counts()
    for kind, n in counts.items():
        print(f"{kind}\t{n}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
