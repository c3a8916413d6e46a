/*
 * Zero-pads the date parts and serial into one text.
 */
#include "ReadingText.h"

#include <cstdio>

namespace storage {

std::string productNumberText(int year, int month, int day, int serial)
{
    // Room for any four 32-bit ints: 2 + 4 * 11 + 1 = 47.
    char text[48];
    std::snprintf(text, sizeof text, "20%.2d%.2d%.2d%.4d", year, month, day, serial);
    return text;
}

}  // namespace storage
