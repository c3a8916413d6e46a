#include "StampText.h"

#include <type_traits>

namespace storage {

namespace {

// The number in t[at..at+width), or -1 when any of it is not an ASCII digit.
template <class Char> int number(const Char* t, qsizetype at, int width)
{
    int n = 0;
    for (qsizetype i = at; i < at + width; ++i) {
        // Unsigned, so that a byte of a UTF-8 sequence is no digit either.
        const unsigned digit = unsigned(std::make_unsigned_t<Char>(t[i])) - unsigned('0');
        if (digit > 9)
            return -1;
        n = n * 10 + int(digit);
    }
    return n;
}

// Days in a month of the Gregorian calendar, which QDate also keeps for every year.
int daysIn(int year, int month)
{
    if (month == 2)
        return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0) ? 29 : 28;
    return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

template <class Char> std::optional<StampFields> parse(const Char* t, qsizetype length)
{
    if (length != 10 && length != 16 && length != 19 && length != 23)
        return std::nullopt;
    if (t[4] != Char('-') || t[7] != Char('-'))
        return std::nullopt;
    StampFields f;
    f.year = number(t, 0, 4);
    f.month = number(t, 5, 2);
    f.day = number(t, 8, 2);
    if (length >= 16) {
        if ((t[10] != Char(' ') && t[10] != Char('T')) || t[13] != Char(':'))
            return std::nullopt;
        f.hour = number(t, 11, 2);
        f.minute = number(t, 14, 2);
    }
    if (length >= 19) {
        if (t[16] != Char(':'))
            return std::nullopt;
        f.second = number(t, 17, 2);
    }
    if (length == 23) {
        if (t[19] != Char('.'))
            return std::nullopt;
        f.msec = number(t, 20, 3);
    }
    // A field that was no number is -1 and fails here too; the calendar's
    // years before 1 are no stored stamps.
    if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysIn(f.year, f.month) || f.hour < 0
        || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59 || f.msec < 0)
        return std::nullopt;
    return f;
}

}  // namespace

qint64 StampFields::msecsSinceEpoch() const
{
    // Days from 1970-01-01 to the date, counted in 400-year eras from March
    // (H. Hinnant's days_from_civil), without a QDate for every stamp.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = y / 400;  // years are 1..9999
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const qint64 days = qint64(era) * 146097 + dayOfEra - 719468;
    return days * 86400000 + (qint64(hour) * 3600 + minute * 60 + second) * 1000 + msec;
}

void writeStampText(const StampFields& f, char* out) noexcept
{
    auto put = [&out](int value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            out[i] = char('0' + value % 10);
            value /= 10;
        }
        out += width;
    };
    put(f.year, 4);
    *out++ = '-';
    put(f.month, 2);
    *out++ = '-';
    put(f.day, 2);
    *out++ = ' ';
    put(f.hour, 2);
    *out++ = ':';
    put(f.minute, 2);
    *out++ = ':';
    put(f.second, 2);
}

std::optional<StampFields> stampFieldsAt(qint64 secondsSinceEpoch) noexcept
{
    // 0001-01-01 00:00:00 and 9999-12-31 23:59:59.
    constexpr qint64 kFirst = -62135596800;
    constexpr qint64 kLast = 253402300799;
    if (secondsSinceEpoch < kFirst || secondsSinceEpoch > kLast)
        return std::nullopt;
    qint64 days = secondsSinceEpoch / 86400;
    qint64 second = secondsSinceEpoch % 86400;
    if (second < 0) {
        second += 86400;
        days -= 1;
    }
    // H. Hinnant's civil_from_days: eras of 400 years from 0000-03-01.
    const qint64 z = days + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 dayOfEra = z - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    StampFields f;
    f.day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    f.month = int(mp < 10 ? mp + 3 : mp - 9);
    f.year = int(yearOfEra + era * 400 + (f.month <= 2 ? 1 : 0));
    f.hour = int(second / 3600);
    f.minute = int(second / 60 % 60);
    f.second = int(second % 60);
    return f;
}

std::optional<StampFields> parseStampText(QStringView text) noexcept
{
    return parse(text.utf16(), text.size());
}

std::optional<StampFields> parseStampText(QByteArrayView text) noexcept
{
    return parse(text.data(), text.size());
}

}  // namespace storage
