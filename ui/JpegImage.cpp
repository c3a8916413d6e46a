#include "JpegImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace ui {
namespace {

// libjpeg reports a fatal error through error_exit, which must not return;
// we jump back to decodeJpeg. Nothing with a destructor lives between the
// setjmp and the longjmp (the QImage is created before setjmp).
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void onError(j_common_ptr info)
{
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr)
{ }  // warnings (e.g. a truncated file) stay silent

// Decodes into *image, which lives in the caller's frame: a longjmp out of
// libjpeg then skips no destructor here (every local below is plain data and
// the row buffer belongs to libjpeg's pool, freed by jpeg_destroy_decompress).
bool decodeInto(const unsigned char* data, unsigned long size, QImage* image)
{
    jpeg_decompress_struct info;
    ErrorManager err;
    std::memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.output_message = onMessage;

    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }

    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // libjpeg converts YCbCr and greyscale to RGB; CMYK/YCCK come out as four
    // components and are converted below.
    if (info.jpeg_color_space != JCS_CMYK && info.jpeg_color_space != JCS_YCCK)
        info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);

    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    const int components = info.output_components;
    if (width <= 0 || height <= 0 || (components != 3 && components != 4)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    *image = QImage(width, height, QImage::Format_RGB888);
    if (image->isNull()) {  // too large to allocate
        jpeg_destroy_decompress(&info);
        return false;
    }

    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               static_cast<JDIMENSION>(width * components), 1);
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        jpeg_read_scanlines(&info, row, 1);
        uchar* out = image->scanLine(y);
        const uchar* in = row[0];
        if (components == 3) {
            std::memcpy(out, in, static_cast<size_t>(width) * 3);
        } else {
            // Adobe writes CMYK inverted; libjpeg hands it over as stored.
            for (int x = 0; x < width; ++x) {
                const int c = in[4 * x], m = in[4 * x + 1], ye = in[4 * x + 2], k = in[4 * x + 3];
                out[3 * x] = static_cast<uchar>(c * k / 255);
                out[3 * x + 1] = static_cast<uchar>(m * k / 255);
                out[3 * x + 2] = static_cast<uchar>(ye * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

QImage decodeJpeg(const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    QImage image;
    if (!decodeInto(reinterpret_cast<const unsigned char*>(data.constData()), static_cast<unsigned long>(data.size()),
                    &image))
        return {};
    return image;
}

}  // namespace ui
