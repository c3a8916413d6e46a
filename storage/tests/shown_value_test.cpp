// A value from outside as messages quote it: cut after 40 characters with
// "…", never inside a character, on one line.
#include "ShownValue.h"

#include <gtest/gtest.h>

namespace {

using storage::kShownValueLength;
using storage::shownValue;

// A text of n copies of what.
QString times(const QString& what, qsizetype n)
{
    return what.repeated(n);
}

// The length counts whole characters, not UTF-16 units: 40 faces are 80 units and still pass
// uncut. Twenty times the three characters of the line name are 60, so 13 repeats (39) and one
// more character are kept before the ellipsis.
TEST(ShownValueTest, CutsAfterTheLengthInCharacters)
{
    const QString ellipsis(QChar(0x2026));
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
    const struct {
        const char* name;
        QString value;
        QString want;
    } cases[] = {
        {"empty", QStringLiteral(""), QStringLiteral("")},
        {"short", QStringLiteral("201901020001"), QStringLiteral("201901020001")},
        {"exactly the length", times(QStringLiteral("a"), 40), times(QStringLiteral("a"), 40)},
        {"one more", times(QStringLiteral("a"), 41), times(QStringLiteral("a"), 40) + ellipsis},
        {"much longer", times(QStringLiteral("a"), 1'000'000), times(QStringLiteral("a"), 40) + ellipsis},
        {"Chinese within", times(QStringLiteral("线"), 40), times(QStringLiteral("线"), 40)},
        {"Chinese beyond", times(QStringLiteral("东风线"), 20),
         times(QStringLiteral("东风线"), 13) + QStringLiteral("东") + ellipsis},
        {"pairs within", times(face, 40), times(face, 40)},
        {"pair at the cut", times(QStringLiteral("a"), 39) + times(face, 3),
         times(QStringLiteral("a"), 39) + face + ellipsis},
        {"line breaks and escapes", QStringLiteral("a\nb\r\tc\x1b[2J"), QStringLiteral("a b  c [2J")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownValue(c.value).toStdString(), c.want.toStdString());
        // The overload for UTF-8 bytes must give the same text as the one for QString.
        EXPECT_EQ(shownValue(c.value.toUtf8()).toStdString(), c.want.toStdString());
    }
    EXPECT_EQ(kShownValueLength, 40);
    // Checked apart from the table, whose std::string comparison cannot tell a null text from an
    // empty one.
    EXPECT_TRUE(shownValue(QString()).isNull());
    EXPECT_EQ(shownValue(QStringLiteral("abcdef"), 3), QStringLiteral("abc") + ellipsis);
}

// UTF-8 bytes: a character cut off after the shown ones is not shown.
TEST(ShownValueTest, DecodesOnlyWhatItShows)
{
    const QByteArray chinese = QStringLiteral("线").repeated(100).toUtf8();
    EXPECT_EQ(shownValue(chinese), QStringLiteral("线").repeated(40) + QChar(0x2026));
    // Each character takes three bytes, so 120 bytes hold exactly 40 and nothing was cut.
    EXPECT_EQ(shownValue(chinese.left(120)), QStringLiteral("线").repeated(40));
    // At 121 and 122 bytes the 41st character is incomplete, yet it still counts as more text and
    // brings the ellipsis.
    for (qsizetype cut = 121; cut < 130; ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(shownValue(chinese.left(cut)), QStringLiteral("线").repeated(40) + QChar(0x2026));
    }
    // A broken byte within the shown length appears as the replacement character, without an
    // ellipsis.
    EXPECT_EQ(shownValue(QByteArray("ab\xFF")), QStringLiteral("ab") + QChar(0xFFFD));
}

}  // namespace
