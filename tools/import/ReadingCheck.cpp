#include "ReadingCheck.h"

#include "SqlText.h"

#include <QDateTime>
#include <limits>

namespace importer {

namespace {

enum Column { Product, Count, Battery, Time };

// The length of UTF-8 text as the database counts it (QString's units, as
// the other tables' texts are measured).
qsizetype characters(const QByteArray& utf8)
{
    for (const char c : utf8)
        if (uchar(c) >= 0x80)
            return QString::fromUtf8(utf8).size();
    return utf8.size();
}

QString longerThan(const char* column, qsizetype length, int size)
{
    return QStringLiteral("%1 长 %2 个字符，超过数据库中的 %3 个").arg(QLatin1String(column)).arg(length).arg(size);
}

}  // namespace

const QStringList& readingColumns()
{
    static const QStringList columns{QStringLiteral("produ_id"), QStringLiteral("charge_time"),
                                     QStringLiteral("bett_con"), QStringLiteral("take_date")};
    return columns;
}

QString tooLongValue(const JetValue* values, const QStringList& columns)
{
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (values[i].kind == JetValue::Kind::TooLong)
            return QStringLiteral("%1 过长（%2 字节，超过读取的上限 %3 字节）")
                .arg(columns[i])
                .arg(values[i].whole)
                .arg(kJetTextLimit);
    return QString();
}

QString checkReading(const JetValue* values, const ReadingSizes& sizes, Reading& r)
{
    if (const QString why = tooLongValue(values, readingColumns()); !why.isNull())
        return why;
    r.product = values[Product].utf8();
    if (r.product.isEmpty())
        return QStringLiteral("没有产品编号");

    const JetValue& when = values[Time];
    if (when.kind == JetValue::Kind::Null)
        return QStringLiteral("没有采集时间");
    std::optional<storage::StampFields> moment;
    if (when.kind == JetValue::Kind::Moment) {
        moment = jetStamp(when.real);
    } else {
        const QDateTime parsed = storage::parseStamp(when.text().trimmed());
        if (parsed.isValid())
            moment = storage::stampFieldsAt(parsed.toSecsSinceEpoch());
    }
    if (!moment)
        return when.kind == JetValue::Kind::Moment
            ? QStringLiteral("采集时间无效（存储的数值 %1 不在 1 至 9999 年之间）").arg(when.real)
            : QStringLiteral("采集时间“%1”无效").arg(when.text());
    r.stamp.resize(storage::kStampTextLength);
    storage::writeStampText(*moment, r.stamp.data());

    const JetValue& count = values[Count];
    r.count.reset();
    if (count.kind == JetValue::Kind::Whole) {
        r.count = count.whole;
    } else if (count.kind != JetValue::Kind::Null) {
        bool whole = false;
        const QString countText = count.text().trimmed();
        const qlonglong number = countText.toLongLong(&whole);
        if (!whole)
            return QStringLiteral("放电次数“%1”不是整数").arg(countText);
        r.count = number;
    }
    constexpr qint64 least = std::numeric_limits<qint32>::min();
    constexpr qint64 most = std::numeric_limits<qint32>::max();
    if (r.count && (*r.count < least || *r.count > most))
        return QStringLiteral("放电次数“%1”超出范围（应在 %2 至 %3 之间）").arg(*r.count).arg(least).arg(most);

    r.battery = values[Battery].utf8();
    if (const qsizetype length = characters(r.product); sizes.product > 0 && length > sizes.product)
        return longerThan("produ_id", length, sizes.product);
    if (const qsizetype length = characters(r.battery); sizes.battery > 0 && length > sizes.battery)
        return longerThan("bett_con", length, sizes.battery);
    return QString();
}

}  // namespace importer
