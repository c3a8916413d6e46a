#!/usr/bin/python3
"""Draws a picture of a report workbook's first two charts for the README.

    /usr/bin/python3 tools/report/chart-picture.py report.xlsx docs/report-chart.png

Reads the numbers the charts draw from the sheet "图表数据" (the first line's
increase by month and the first charted device's count over time) and draws
them as the workbook's charts show them. Needs Debian's python3-openpyxl and
python3-matplotlib, and fonts-noto-cjk for the Chinese titles.
"""
import datetime
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import openpyxl  # noqa: E402

# matplotlib sees only the first face of the Noto CJK collection (JP).
plt.rcParams["font.sans-serif"] = ["Noto Sans CJK SC", "Noto Sans CJK JP", "DejaVu Sans"]
plt.rcParams["axes.unicode_minus"] = False


def main(book_path, picture_path):
    wb = openpyxl.load_workbook(book_path, read_only=True)
    blocks = {}
    order = []
    for name, when, value in wb["图表数据"].iter_rows(min_row=2, values_only=True):
        if name not in blocks:
            blocks[name] = []
            order.append(name)
        blocks[name].append((when, value))
    months = next((n for n in order if not isinstance(blocks[n][0][0], datetime.datetime)), None)
    device = next((n for n in order if isinstance(blocks[n][0][0], datetime.datetime)), None)
    if months is None:
        sys.exit("the workbook has no chart data")

    panels = 2 if device else 1
    fig, axes = plt.subplots(panels, 1, figsize=(9, 3.4 * panels), dpi=100)
    axes = axes if panels > 1 else [axes]
    x = [m for m, _ in blocks[months]]
    axes[0].bar(x, [v for _, v in blocks[months]], color="#4472c4")
    axes[0].set_title(months)
    axes[0].set_ylabel("放电次数增量")
    axes[0].tick_params(axis="x", labelrotation=45)
    if device:
        points = blocks[device]
        axes[1].plot([t for t, _ in points], [v for _, v in points], marker="o", markersize=3, color="#4472c4")
        axes[1].set_title("%s 放电次数" % device)
        axes[1].set_ylabel("放电次数")
        for label in axes[1].get_xticklabels():
            label.set_rotation(30)
            label.set_horizontalalignment("right")
    fig.tight_layout()
    fig.savefig(picture_path)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
