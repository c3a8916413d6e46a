// The words and numbers a reading is written with, in plain C++ so that the
// handheld's exchange (no Qt) and the analysis share them with the database
// layer: the battery states as stored and the product-number text.
#pragma once

#include <string>

namespace storage {

// The battery state of a reading as the readings table holds it (UTF-8):
// the handheld's flag 0 is kBatteryNormal, any other flag kBatteryWarning.
inline constexpr const char* kBatteryNormal = "正常";
inline constexpr const char* kBatteryWarning = "预警";

// A product number as the register and the readings hold it: "20YYMMDDSSSS",
// the day of manufacture (year within its century) and a serial.
std::string productNumberText(int year, int month, int day, int serial);

}  // namespace storage
