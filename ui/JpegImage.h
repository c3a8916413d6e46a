// Decodes a JPEG picture (baseline or progressive, greyscale or colour) with
// libjpeg. Only decompression is used.
#pragma once

#include <QByteArray>
#include <QImage>

namespace ui {

// Returns a null QImage when the data is not a JPEG picture or is damaged
// beyond what libjpeg can recover; a truncated picture decodes as far as it
// goes (libjpeg fills the rest with grey).
QImage decodeJpeg(const QByteArray& data);

}  // namespace ui
