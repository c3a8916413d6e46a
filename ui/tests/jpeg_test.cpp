// The JPEG decoder behind the customer's logo.
#include "JpegImage.h"

#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

namespace {

// A resource that cannot be opened gives an empty array, so the test of the whole logo checks for
// that before it decodes.
QByteArray resource(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

TEST(DecodeJpeg, CustomerLogoIs250By70InColour)
{
    const QByteArray bytes = resource(QStringLiteral(":/customer_logo.jpg"));
    ASSERT_FALSE(bytes.isEmpty());
    const QImage image = ui::decodeJpeg(bytes);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(250, 70));
    // The logo's background is a light cream; its badge (left) is dark green.
    const QColor bg = image.pixelColor(245, 5);
    EXPECT_GT(bg.red(), 200);
    EXPECT_GT(bg.green(), 200);
    const QColor badge = image.pixelColor(35, 20);
    EXPECT_LT(badge.red(), 100);
    EXPECT_GT(badge.green(), badge.red());
}

TEST(DecodeJpeg, RefusesWhatIsNoPicture)
{
    // Lengths are given because the data holds zero bytes: without the 10, the GIF row would end
    // after 7 bytes.
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"a GIF", QByteArray("GIF89a\x01\x00\x01\x00", 10)},
        {"start marker only", QByteArray("\xFF\xD8", 2)},
        {"header cut short", resource(QStringLiteral(":/customer_logo.jpg")).left(40)},
        {"random bytes after the start marker", QByteArray("\xFF\xD8\x13\x37\x00\xFF\xFF\x42", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ui::decodeJpeg(c.data).isNull());
    }
}

TEST(DecodeJpeg, TruncatedDataDecodesAsFarAsItGoes)
{
    const QByteArray bytes = resource(QStringLiteral(":/customer_logo.jpg"));
    // Two thirds still hold the header, unlike the 40 bytes refused above, so the picture has its
    // full size though part of its data is missing. Multiplying first matters: 2 / 3 alone is 0 in
    // integers.
    const QImage image = ui::decodeJpeg(bytes.left(bytes.size() * 2 / 3));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(250, 70));
}

}  // namespace
