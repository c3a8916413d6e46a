#include "ShownValue.h"

namespace storage {

QString shownValue(QStringView value, qsizetype length)
{
    if (value.isNull())
        return QString();
    QString shown;
    shown.reserve(qMin(value.size(), 2 * length) + 1);
    qsizetype characters = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A pair's second half goes with its first; a lone half counts alone.
        const bool pair = c.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate();
        if (characters == length) {
            shown += QChar(0x2026);  // …
            return shown;
        }
        ++characters;
        if (pair) {
            shown += c;
            shown += value[++i];
        } else {
            shown += c.category() == QChar::Other_Control ? QChar(u' ') : c;
        }
    }
    return shown;
}

QString shownValue(const QByteArray& utf8, qsizetype length)
{
    if (utf8.isNull())
        return QString();
    // A character takes at most 4 bytes, so this many hold one more than
    // the length, complete, whatever follows: enough to tell a cut.
    return shownValue(QString::fromUtf8(utf8.left(4 * (length + 1))), length);
}

}  // namespace storage
