#include "Charts.h"

#include "Html.h"

#include <QDateTime>
#include <algorithm>

namespace web {

namespace {

constexpr double kWidth = 640;
constexpr double kHeight = 240;
constexpr double kLeft = 56;
constexpr double kRight = 12;
constexpr double kTop = 12;
constexpr double kBottom = 36;

QString num(double v)
{
    return QString::number(v, 'f', 1);
}

QString open(const QString& caption)
{
    return QStringLiteral("<figure class=\"chart\"><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %2\" "
                          "role=\"img\" aria-label=\"%3\"><title>%3</title>")
        .arg(num(kWidth), num(kHeight), escape(caption));
}

QString close(const QString& caption)
{
    return QStringLiteral("</svg><figcaption>%1</figcaption></figure>").arg(escape(caption));
}

// The frame: the axes and the highest value at the top of the y axis.
QString axes(const QString& top, const QString& bottom)
{
    const double x0 = kLeft;
    const double y0 = kHeight - kBottom;
    return QStringLiteral("<path class=\"axis\" d=\"M%1 %2V%3H%4\"/>")
               .arg(num(x0), num(kTop), num(y0), num(kWidth - kRight))
        + QStringLiteral("<text class=\"tick\" x=\"%1\" y=\"%2\" text-anchor=\"end\">%3</text>")
              .arg(num(x0 - 4), num(kTop + 10), escape(top))
        + QStringLiteral("<text class=\"tick\" x=\"%1\" y=\"%2\" text-anchor=\"end\">%3</text>")
              .arg(num(x0 - 4), num(y0), escape(bottom));
}

}  // namespace

QString barChart(const QString& caption, const QList<Bar>& bars)
{
    qint64 top = 1;
    for (const Bar& b : bars)
        top = std::max(top, b.value);
    QString svg = open(caption) + axes(QString::number(top), QStringLiteral("0"));
    const double plotWidth = kWidth - kLeft - kRight;
    const double plotHeight = kHeight - kTop - kBottom;
    const double slot = bars.isEmpty() ? plotWidth : plotWidth / double(bars.size());
    // Labels under at most about twelve bars, so that they do not overlap.
    const int every = std::max<int>(1, int((bars.size() + 11) / 12));
    for (int i = 0; i < bars.size(); ++i) {
        const Bar& b = bars[i];
        const double h = b.value <= 0 ? 0 : plotHeight * double(b.value) / double(top);
        const double x = kLeft + slot * i + slot * 0.15;
        svg += QStringLiteral("<rect class=\"bar\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\"><title>%5: %6</title>"
                              "</rect>")
                   .arg(num(x), num(kTop + plotHeight - h), num(slot * 0.7), num(std::max(h, 0.5)), escape(b.label),
                        QString::number(b.value));
        if (i % every == 0)
            svg += QStringLiteral("<text class=\"tick\" x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>")
                       .arg(num(x + slot * 0.35), num(kHeight - kBottom + 16), escape(b.label));
    }
    return svg + close(caption);
}

QString timeChart(const QString& caption, const QList<TimePoint>& points, const QList<TimeMark>& marks)
{
    qint64 lo = 0, hi = 1;
    qint64 first = 0, last = 1;
    bool any = false;
    for (const TimePoint& p : points) {
        if (!any) {
            lo = hi = p.value;
            first = last = p.seconds;
            any = true;
        }
        lo = std::min(lo, p.value);
        hi = std::max(hi, p.value);
        first = std::min(first, p.seconds);
        last = std::max(last, p.seconds);
    }
    for (const TimeMark& m : marks) {
        if (!any) {
            first = last = m.seconds;
            any = true;
        }
        first = std::min(first, m.seconds);
        last = std::max(last, m.seconds);
    }
    if (hi == lo)
        hi = lo + 1;
    if (last == first)
        last = first + 86400;
    const double plotWidth = kWidth - kLeft - kRight;
    const double plotHeight = kHeight - kTop - kBottom;
    const auto xOf = [&](qint64 s) { return kLeft + plotWidth * double(s - first) / double(last - first); };
    const auto yOf = [&](qint64 v) { return kTop + plotHeight - plotHeight * double(v - lo) / double(hi - lo); };
    const auto day = [](qint64 s) { return QDateTime::fromSecsSinceEpoch(s, Qt::UTC).date().toString(Qt::ISODate); };

    QString svg = open(caption) + axes(QString::number(hi), QString::number(lo));
    svg += QStringLiteral("<text class=\"tick\" x=\"%1\" y=\"%2\">%3</text>")
               .arg(num(kLeft), num(kHeight - kBottom + 16), day(first))
        + QStringLiteral("<text class=\"tick\" x=\"%1\" y=\"%2\" text-anchor=\"end\">%3</text>")
              .arg(num(kWidth - kRight), num(kHeight - kBottom + 16), day(last));
    for (const TimeMark& m : marks)
        svg +=
            QStringLiteral("<g class=\"mark\"><title>%1</title><line x1=\"%2\" y1=\"%3\" x2=\"%2\" y2=\"%4\"/>"
                           "<path d=\"M%5 %3h8l-4 7z\"/></g>")
                .arg(escape(m.hover), num(xOf(m.seconds)), num(kTop), num(kHeight - kBottom), num(xOf(m.seconds) - 4));
    if (!points.isEmpty()) {
        QString path;
        for (const TimePoint& p : points)
            path +=
                QStringLiteral("%1%2 %3").arg(path.isEmpty() ? u'M' : u'L').arg(num(xOf(p.seconds)), num(yOf(p.value)));
        svg += QStringLiteral("<path class=\"series\" d=\"%1\"/>").arg(path);
        // Beyond a few hundred points the dots only blur; the line stays.
        if (points.size() <= 400)
            for (const TimePoint& p : points)
                svg += QStringLiteral("<circle class=\"point\" cx=\"%1\" cy=\"%2\" r=\"3\"><title>%3</title></circle>")
                           .arg(num(xOf(p.seconds)), num(yOf(p.value)), escape(p.hover));
    }
    return svg + close(caption);
}

}  // namespace web
