// The bitmap layer's any-layout draw as format converter: every source layout,
// drawn whole and unscaled onto a surface one pixel larger in each direction,
// so that a stray write past the picture shows up in the margin.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "DibTestSupport.h"
#include "bitmap/BmpDraw.h"
#include "platform/Gdi.h"

namespace {

using bmp::DibStatus;
using testsupport::Bytes;
using testsupport::ExactSource;
using testsupport::InfoHeader;
using testsupport::SurfaceIs;
using testsupport::TestSurface;

constexpr uint32_t kK = 0x000000;
constexpr uint32_t kR = 0xFF0000;
constexpr uint32_t kG = 0x00FF00;
constexpr uint32_t kB = 0x0000FF;
constexpr uint32_t kW = 0xFFFFFF;
constexpr uint32_t kY = 0xFFFF00;

struct DecodeCase {
    std::string name;
    Bytes info;
    Bytes bits;
    DibStatus status;
    int32_t width; // the rectangle drawn, source and destination alike
    int32_t height;
    // Expected picture, top row first; empty: nothing may be drawn at all.
    std::vector<uint32_t> want;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

// Four colours for the indexed cases: red, green, blue, white.
Bytes& Rgbw(Bytes& b) {
    return b.quad(kR).quad(kG).quad(kB).quad(kW);
}

std::vector<DecodeCase> IndexedCases() {
    std::vector<DecodeCase> cases;
    {
        Bytes info = InfoHeader(40, 3, 2, 1, bmp::BI_RGB, 2);
        info.quad(kR).quad(kB); // colour table: 0 red, 1 blue
        Bytes bits;
        bits.bytes({0xBF, 0xFF, 0xFF, 0xFF})  // bottom row 1 0 1; unused bits and padding set
            .bytes({0x40, 0x00, 0x00, 0x00}); // top row 0 1 0
        cases.push_back(
            {"pal1_bottom_up", info, bits, DibStatus::Ok, 3, 2, {kR, kB, kR, kB, kR, kB}});
    }
    {
        Bytes info = InfoHeader(40, 3, -2, 4, bmp::BI_RGB, 3);
        info.quad(kK).quad(kG).quad(kY); // colour table: black, green, yellow
        Bytes bits;
        bits.bytes({0x01, 0x20, 0x00, 0x00})  // top row 0 1 2
            .bytes({0x21, 0x0F, 0x00, 0x00}); // second row 2 1 0, unused nibble 15
        cases.push_back(
            {"pal4_top_down", info, bits, DibStatus::Ok, 3, 2, {kK, kG, kY, kY, kG, kK}});
    }
    {
        // Only two entries, and the block ends right after them.
        Bytes info = InfoHeader(40, 4, 1, 8, bmp::BI_RGB, 2);
        info.quad(kR).quad(kG);
        Bytes bits{0, 1, 2, 255};
        cases.push_back(
            {"pal8_index_beyond_table", info, bits, DibStatus::Ok, 4, 1, {kR, kG, kK, kK}});
    }
    {
        // biClrUsed 0: the full 256-entry table, entry i grey level i.
        Bytes info = InfoHeader(40, 3, 1, 8, bmp::BI_RGB, 0);
        for (uint32_t i = 0; i < 256; ++i) {
            info.quad(i * 0x010101);
        }
        Bytes bits{0x00, 0x80, 0xFF, 0x00};
        cases.push_back({"pal8_clrused0_means_full_table",
                         info,
                         bits,
                         DibStatus::Ok,
                         3,
                         1,
                         {0x000000, 0x808080, 0xFFFFFF}});
    }
    {
        // biClrUsed 0, but the block holds only three entries: the rest are black.
        Bytes info = InfoHeader(40, 4, 1, 8, bmp::BI_RGB, 0);
        info.quad(kR).quad(kG).quad(kB);
        Bytes bits{2, 3, 0, 200};
        cases.push_back(
            {"pal8_table_cut_by_block_end", info, bits, DibStatus::Ok, 4, 1, {kB, kK, kR, kK}});
    }
    {
        Bytes info = InfoHeader(40, 2, 1, 8, bmp::BI_RGB, 300); // more entries than 8 bits index
        for (uint32_t i = 0; i < 300; ++i) {
            info.quad(i < 256 ? i * 0x010101 : kR);
        }
        Bytes bits{0x10, 0xFF, 0x00, 0x00};
        cases.push_back(
            {"pal8_oversized_table", info, bits, DibStatus::Ok, 2, 1, {0x101010, 0xFFFFFF}});
    }
    {
        Bytes info;
        info.u32(12)                           // bcSize: core header
            .u16(2)                            // bcWidth
            .u16(2)                            // bcHeight (always bottom-up)
            .u16(1)                            // bcPlanes
            .u16(8);                           // bcBitCount
        info.triple(kR).triple(kG).triple(kB); // 3-byte colour entries
        Bytes bits;
        bits.bytes({2, 1, 0, 0})  // bottom row
            .bytes({0, 2, 0, 0}); // top row
        cases.push_back(
            {"core_header_pal8", info, bits, DibStatus::Ok, 2, 2, {kR, kB, kB, kG}});
    }
    for (uint32_t size : {52u, 56u, 108u, 124u}) {
        // The colour table follows the whole header, whatever its size.
        Bytes info = InfoHeader(size, 2, 1, 8, bmp::BI_RGB, 4);
        info.zeros(size - 40); // masks, colour space, gamma, profile fields
        Rgbw(info);
        Bytes bits{3, 1, 0, 0};
        cases.push_back(
            {"pal8_header_" + std::to_string(size), info, bits, DibStatus::Ok, 2, 1, {kW, kG}});
    }
    {
        Bytes info;
        info.u32(16) // biSize: the short form of the 64-byte two-dimensional header
            .i32(2)  // biWidth
            .i32(1)  // biHeight
            .u16(1)  // biPlanes
            .u16(8); // biBitCount; compression and the rest are implied zero
        Rgbw(info);
        Bytes bits{2, 3, 0, 0};
        cases.push_back({"pal8_short_header_16", info, bits, DibStatus::Ok, 2, 1, {kB, kW}});
    }
    return cases;
}

std::vector<DecodeCase> TrueColourCases() {
    std::vector<DecodeCase> cases;
    {
        Bytes info = InfoHeader(40, 4, 1, 16);
        Bytes bits;
        bits.u16(0x7FFF)  // white: 31 widens to 255
            .u16(0x7C00)  // red
            .u16(0x0010)  // blue 16 -> round(16 * 255 / 31) = 132
            .u16(0x83E0); // green, the unused top bit set
        cases.push_back(
            {"rgb16_555_default", info, bits, DibStatus::Ok, 4, 1, {kW, kR, 0x000084, kG}});
    }
    {
        Bytes info = InfoHeader(40, 4, 1, 16, bmp::BI_BITFIELDS);
        info.u32(0xF800).u32(0x07E0).u32(0x001F); // red, green, blue masks after the header
        Bytes bits;
        bits.u16(0xFFFF)  // white
            .u16(0xF800)  // red
            .u16(0x07E0)  // green
            .u16(0x0821); // 1, 1, 1 -> 8, 4, 8
        cases.push_back({"rgb16_565_bitfields_after_40",
                         info,
                         bits,
                         DibStatus::Ok,
                         4,
                         1,
                         {kW, kR, kG, 0x080408}});
    }
    {
        Bytes info = InfoHeader(124, 2, 1, 16, bmp::BI_BITFIELDS);
        info.u32(0x0F00) // red mask, in the header
            .u32(0x00F0) // green mask
            .u32(0x000F) // blue mask
            .u32(0xF000) // alpha mask: ignored, the target has no alpha
            .zeros(124 - 56);
        Bytes bits;
        bits.u16(0xF0F0)  // green 15 -> 255
            .u16(0x0A05); // red 10 -> 170, blue 5 -> 85
        cases.push_back(
            {"rgb16_4444_masks_in_v5_header", info, bits, DibStatus::Ok, 2, 1, {kG, 0xAA0055}});
    }
    {
        Bytes info = InfoHeader(40, 3, 2, 24);
        Bytes bits;
        bits.bytes({0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xEE, 0xEE, 0xEE}) // bottom: B G R, padding
            .bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE});         // top
        cases.push_back({"rgb24_bottom_up_padded",
                         info,
                         bits,
                         DibStatus::Ok,
                         3,
                         2,
                         {0x030201, 0x060504, 0x090807, kB, kG, kR}});
    }
    {
        Bytes info = InfoHeader(40, 1, -2, 24);
        Bytes bits{0x00, 0xFF, 0xFF, 0, 0xFF, 0x00, 0x00, 0}; // top yellow, then blue
        cases.push_back({"rgb24_top_down", info, bits, DibStatus::Ok, 1, 2, {kY, kB}});
    }
    {
        Bytes info = InfoHeader(40, 2, 1, 32);
        Bytes bits{0x33, 0x22, 0x11, 0xFF, 0x00, 0x00, 0xFF, 0x80}; // B G R X, X ignored
        cases.push_back({"rgb32_plain_bgrx", info, bits, DibStatus::Ok, 2, 1, {0x112233, kR}});
    }
    {
        Bytes info = InfoHeader(52, 1, 1, 32, bmp::BI_BITFIELDS);
        info.u32(0x000000FF).u32(0x0000FF00).u32(0x00FF0000); // red low, blue high
        Bytes bits{0x11, 0x22, 0x33, 0x00};
        cases.push_back(
            {"rgb32_bitfields_v2_header", info, bits, DibStatus::Ok, 1, 1, {0x112233}});
    }
    {
        Bytes info = InfoHeader(56, 1, 1, 32, bmp::BI_ALPHABITFIELDS);
        info.u32(0x00FF0000).u32(0x0000FF00).u32(0x000000FF).u32(0xFF000000); // R G B A
        Bytes bits{0x33, 0x22, 0x11, 0x80};
        cases.push_back(
            {"rgb32_alphabitfields_v3_header", info, bits, DibStatus::Ok, 1, 1, {0x112233}});
    }
    {
        Bytes info = InfoHeader(40, 1, 1, 32, bmp::BI_BITFIELDS);
        info.u32(0x3FF00000).u32(0x000FFC00).u32(0x000003FF); // 10-10-10
        Bytes bits;
        bits.u32((1023u << 20) | (512u << 10)); // 255, round(512 * 255 / 1023) = 128, 0
        cases.push_back({"rgb32_10bit_channels", info, bits, DibStatus::Ok, 1, 1, {0xFF8000}});
    }
    {
        Bytes info = InfoHeader(40, 2, 1, 32, bmp::BI_BITFIELDS);
        info.u32(0xFE000000).u32(0x01FFFF80).u32(0x0000007F); // 7-18-7
        Bytes bits;
        bits.u32(0xFE000000)  // red at its maximum
            .u32(0x01000001); // green 2^17 -> 128, blue 1 -> 2
        cases.push_back({"rgb32_18bit_green", info, bits, DibStatus::Ok, 2, 1, {kR, 0x008002}});
    }
    return cases;
}

Bytes RleInfo(int32_t w, int32_t h, bool four) {
    Bytes info = InfoHeader(40, w, h, four ? 4 : 8, four ? bmp::BI_RLE4 : bmp::BI_RLE8, 4);
    return Rgbw(info); // 0 red, 1 green, 2 blue, 3 white
}

std::vector<DecodeCase> RleCases() {
    std::vector<DecodeCase> c;
    const bool rle8 = false;
    const bool rle4 = true;
    c.push_back({"rle8_encoded_absolute_eol_eob",
                 RleInfo(5, 2, rle8),
                 Bytes{0x02, 0x01,                   // 2 x green
                       0x00, 0x03, 0x02, 0x03, 0x00, // absolute: blue white red
                       0x00,                         // padding to an even length
                       0x00, 0x00,                   // end of line
                       0x05, 0x02,                   // 5 x blue
                       0x00, 0x01},                  // end of bitmap
                 DibStatus::Ok,
                 5,
                 2,
                 {kB, kB, kB, kB, kB, kG, kG, kB, kW, kR}});
    c.push_back({"rle8_delta_and_early_markers_leave_black",
                 RleInfo(4, 3, rle8),
                 Bytes{0x01, 0x03,             // white at (0, bottom)
                       0x00, 0x02, 0x02, 0x01, // delta: 2 right, 1 up
                       0x01, 0x01,             // green at (3, middle)
                       0x00, 0x00,             // end of line
                       0x00, 0x01},            // end of bitmap: the top row stays black
                 DibStatus::Ok,
                 4,
                 3,
                 {kK, kK, kK, kK, kK, kK, kK, kG, kW, kK, kK, kK}});
    {
        Bytes info = InfoHeader(40, 2, 1, 8, bmp::BI_RLE8, 2);
        info.quad(kR).quad(kG); // the block ends after two entries
        c.push_back({"rle8_index_beyond_table",
                     info,
                     Bytes{0x01, 0x00, 0x01, 0xC8, 0x00, 0x01}, // red, index 200, end of bitmap
                     DibStatus::Ok,
                     2,
                     1,
                     {kR, kK}});
    }
    // Where the stream may end: after the last row, with or without the
    // end-of-bitmap marker; end-of-line codes past the last row change nothing.
    c.push_back({"rle8_ends_after_the_last_line_without_marker",
                 RleInfo(3, 2, rle8),
                 Bytes{0x03, 0x01, 0x00, 0x00,  // 3 x green, end of line
                       0x03, 0x02, 0x00, 0x00}, // 3 x blue, end of line, then nothing
                 DibStatus::Ok,
                 3,
                 2,
                 {kB, kB, kB, kG, kG, kG}});
    c.push_back({"rle8_ends_with_the_last_row_full",
                 RleInfo(3, 2, rle8),
                 Bytes{0x03, 0x01, 0x00, 0x00, 0x03, 0x02}, // no end of line after the top row
                 DibStatus::Ok,
                 3,
                 2,
                 {kB, kB, kB, kG, kG, kG}});
    c.push_back({"rle8_surplus_end_of_line_codes",
                 RleInfo(2, 1, rle8),
                 Bytes{0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
                 DibStatus::Ok,
                 2,
                 1,
                 {kG, kG}});
    c.push_back({"rle8_runs_out_before_the_last_row",
                 RleInfo(3, 2, rle8),
                 Bytes{0x03, 0x01,  // 3 x green
                       0x00, 0x00,  // end of line
                       0x02, 0x02}, // 2 x blue, then nothing: the top row is unfinished
                 DibStatus::Truncated,
                 3,
                 2,
                 {kB, kB, kK, kG, kG, kG}});
    c.push_back({"rle8_empty_stream",
                 RleInfo(2, 1, rle8),
                 Bytes{},
                 DibStatus::Truncated,
                 2,
                 1,
                 {kK, kK}});
    c.push_back({"rle8_absolute_cut_short",
                 RleInfo(4, 1, rle8),
                 Bytes{0x00, 0x04, 0x01, 0x02}, // absolute run of 4 with 2 bytes present
                 DibStatus::Truncated,
                 4,
                 1,
                 {kK, kK, kK, kK}});
    // Runs into the row's padding (a 3-pixel row is stored as 4 bytes): clipped
    // at the right edge, the next row untouched.
    c.push_back({"rle8_run_into_the_padding_is_clipped",
                 RleInfo(3, 2, rle8),
                 Bytes{0x02, 0x01, 0x02, 0x02, // 2 x green, 2 x blue up to x = 4
                       0x00, 0x00, 0x01, 0x00, // end of line, red
                       0x00, 0x01},
                 DibStatus::Ok,
                 3,
                 2,
                 {kR, kK, kK, kG, kG, kB}});
    c.push_back({"rle8_absolute_run_into_the_padding_is_clipped",
                 RleInfo(3, 1, rle8),
                 Bytes{0x00, 0x04, 0x01, 0x02, 0x03, 0x00, 0x00, 0x01},
                 DibStatus::Ok,
                 3,
                 1,
                 {kG, kB, kW}});
    c.push_back({"rle8_corrupt_run_past_the_padding",
                 RleInfo(3, 1, rle8),
                 Bytes{0x02, 0x01, // 2 x green
                       0x03, 0x02, // 3 more would end at x = 5, past the stored row
                       0x00, 0x01},
                 DibStatus::Corrupt,
                 3,
                 1,
                 {kG, kG, kK}});
    c.push_back({"rle8_corrupt_absolute_past_the_padding",
                 RleInfo(3, 1, rle8),
                 Bytes{0x01, 0x01, 0x00, 0x04, 0x01, 0x01, 0x01, 0x01, 0x00, 0x01},
                 DibStatus::Corrupt,
                 3,
                 1,
                 {kG, kK, kK}});
    c.push_back({"rle8_corrupt_delta_past_the_padding",
                 RleInfo(3, 2, rle8),
                 Bytes{0x01, 0x01, 0x00, 0x02, 0x04, 0x00, 0x00, 0x01}, // green, 4 right
                 DibStatus::Corrupt,
                 3,
                 2,
                 {kK, kK, kK, kG, kK, kK}});
    c.push_back({"rle8_corrupt_delta_above_top",
                 RleInfo(3, 2, rle8),
                 Bytes{0x01, 0x01,             // green
                       0x00, 0x02, 0x00, 0x05, // delta 5 rows up: outside
                       0x00, 0x01},
                 DibStatus::Corrupt,
                 3,
                 2,
                 {kK, kK, kK, kG, kK, kK}});
    c.push_back({"rle8_corrupt_write_above_top",
                 RleInfo(2, 1, rle8),
                 Bytes{0x02, 0x01, // 2 x green
                       0x00, 0x00, // end of line: past the only row
                       0x01, 0x02, // a pixel above the picture
                       0x00, 0x01},
                 DibStatus::Corrupt,
                 2,
                 1,
                 {kG, kG}});
    c.push_back({"rle4_encoded_alternates_absolute_unpacks",
                 RleInfo(5, 2, rle4),
                 Bytes{0x05, 0x12,             // 1 2 1 2 1
                       0x00, 0x00,             // end of line
                       0x00, 0x03, 0x30, 0x10, // absolute nibbles 3 0 1 (2 bytes, even)
                       0x02, 0x33,             // 3 3
                       0x00, 0x01},
                 DibStatus::Ok,
                 5,
                 2,
                 {kW, kR, kG, kW, kW, kG, kB, kG, kB, kG}});
    c.push_back({"rle4_absolute_odd_bytes_padded_then_delta",
                 RleInfo(6, 2, rle4),
                 Bytes{0x00, 0x05, 0x12, 0x31, 0x20, // nibbles 1 2 3 1 2 in 3 bytes
                       0x00,                         // padding
                       0x01, 0x00,                   // red at x = 5
                       0x00, 0x02, 0x00, 0x01,       // delta: up one row, top row skipped
                       0x00, 0x01},
                 DibStatus::Ok,
                 6,
                 2,
                 {kK, kK, kK, kK, kK, kK, kG, kB, kW, kG, kB, kR}});
    // A 3-pixel row at 4 bits is stored in 4 bytes: 8 pixels.
    c.push_back({"rle4_run_into_the_padding_is_clipped",
                 RleInfo(3, 1, rle4),
                 Bytes{0x08, 0x13, 0x00, 0x01},
                 DibStatus::Ok,
                 3,
                 1,
                 {kG, kW, kG}});
    c.push_back({"rle4_corrupt_run_past_the_padding",
                 RleInfo(3, 1, rle4),
                 Bytes{0x09, 0x11, 0x00, 0x01},
                 DibStatus::Corrupt,
                 3,
                 1,
                 {kK, kK, kK}});
    c.push_back({"rle4_absolute_cut_short",
                 RleInfo(4, 1, rle4),
                 Bytes{0x01, 0x33, 0x00, 0x04, 0x12}, // white, then 4 nibbles need 2 bytes
                 DibStatus::Truncated,
                 4,
                 1,
                 {kW, kK, kK, kK}});
    return c;
}

// Headers and data that must be refused before anything is drawn.
std::vector<DecodeCase> RefusedCases() {
    std::vector<DecodeCase> c;
    const Bytes pixels = Bytes{}.zeros(64);
    auto refuse = [&](std::string name, Bytes info, DibStatus s, Bytes bits) {
        c.push_back({std::move(name), std::move(info), std::move(bits), s, 2, 2, {}});
    };
    const auto M = DibStatus::Malformed;
    const auto U = DibStatus::Unsupported;
    refuse("planes_2", InfoHeader(40, 2, 2, 24).set16(12, 2), M, pixels); // biPlanes = 2
    refuse("bit_count_7", InfoHeader(40, 2, 2, 7), M, pixels);
    refuse("bit_count_64", InfoHeader(40, 2, 2, 64), U, pixels);
    refuse("jpeg_payload", InfoHeader(40, 2, 2, 0, bmp::BI_JPEG), U, pixels);
    refuse("png_payload", InfoHeader(124, 2, 2, 0, bmp::BI_PNG).zeros(84), U, pixels);
    refuse("unknown_compression", InfoHeader(40, 2, 2, 24, 99), U, pixels);
    refuse("header_size_66", InfoHeader(66, 2, 2, 24).zeros(26), U, pixels);
    refuse("header_size_8", Bytes{}.u32(8).i32(2), M, pixels);
    refuse("info_block_shorter_than_header", InfoHeader(124, 2, 2, 24), M, pixels);
    refuse("empty_info_block", Bytes{}, M, pixels);
    refuse("width_0", InfoHeader(40, 0, 2, 24), M, pixels);
    refuse("width_negative", InfoHeader(40, -2, 2, 24), M, pixels);
    refuse("height_0", InfoHeader(40, 2, 0, 24), M, pixels);
    refuse("height_int32_min", InfoHeader(40, 2, INT32_MIN, 24), M, pixels);
    refuse("bitfields_on_24_bits",
           InfoHeader(40, 2, 2, 24, bmp::BI_BITFIELDS).u32(0xFF0000).u32(0xFF00).u32(0xFF), M,
           pixels);
    refuse("bitfields_on_8_bits",
           InfoHeader(40, 2, 2, 8, bmp::BI_BITFIELDS).u32(0xE0).u32(0x1C).u32(0x03), M, pixels);
    refuse("bitfields_masks_missing", InfoHeader(40, 2, 2, 16, bmp::BI_BITFIELDS), M, pixels);
    refuse("bitfields_zero_blue_mask",
           InfoHeader(40, 2, 2, 16, bmp::BI_BITFIELDS).u32(0xFF00).u32(0x00FF).u32(0), M, pixels);
    refuse("bitfields_overlapping",
           InfoHeader(40, 2, 2, 16, bmp::BI_BITFIELDS).u32(0xF800).u32(0x0FE0).u32(0x001F), M,
           pixels);
    refuse("bitfields_not_contiguous",
           InfoHeader(40, 2, 2, 32, bmp::BI_BITFIELDS).u32(0xFF0F00).u32(0x00F000).u32(0xFF), M,
           pixels);
    refuse("bitfields_beyond_16_bits",
           InfoHeader(40, 2, 2, 16, bmp::BI_BITFIELDS).u32(0x1F0000).u32(0x07E0).u32(0x1F), M,
           pixels);
    refuse("rle8_top_down", RleInfo(2, -2, false), M, Bytes{0x00, 0x01});
    refuse("rle8_on_4_bits", InfoHeader(40, 2, 2, 4, bmp::BI_RLE8), M, Bytes{0x00, 0x01});
    refuse("rle4_on_8_bits", InfoHeader(40, 2, 2, 8, bmp::BI_RLE4), M, Bytes{0x00, 0x01});
    // 2 rows of 8 bytes need 16; one short.
    refuse("truncated_24_bits", InfoHeader(40, 2, 2, 24), DibStatus::Truncated,
           Bytes{}.zeros(15));
    refuse("truncated_no_data", InfoHeader(40, 2, 2, 8, bmp::BI_RGB, 1).quad(kW),
           DibStatus::Truncated, Bytes{});
    // Sizes whose product overflows 32 and nearly 64 bits: refused, not wrapped.
    refuse("truncated_huge_32_bits", InfoHeader(40, INT32_MAX, INT32_MAX, 32),
           DibStatus::Truncated, pixels);
    refuse("truncated_huge_top_down",
           InfoHeader(40, INT32_MAX, -INT32_MAX, 1, bmp::BI_RGB, 2).quad(kW).quad(kW),
           DibStatus::Truncated, pixels);
    return c;
}

std::vector<DecodeCase> AllCases() {
    std::vector<DecodeCase> all;
    for (auto part : {IndexedCases(), TrueColourCases(), RleCases(), RefusedCases()}) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, ConvertsWholePicture) {
    const DecodeCase& c = GetParam();
    TestSurface s(c.width + 1, c.height + 1);
    const ExactSource src(c.info, c.bits);
    EXPECT_EQ(bmp::DrawDib(s.dc(), 0, 0, c.width, c.height, 0, 0, c.width, c.height, src.get()),
              c.status)
        << bmp::DibStatusText(c.status) << " expected";
    EXPECT_TRUE(SurfaceIs(s, [&](int32_t x, int32_t y) {
        if (c.want.empty() || x >= c.width || y >= c.height) {
            return TestSurface::kSentinel;
        }
        return c.want[static_cast<size_t>(y * c.width + x)];
    }));
}

INSTANTIATE_TEST_SUITE_P(Layouts, DecodeTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& i) {
                             return i.param.name;
                         });

TEST(DrawDib, RefusesMissingTarget) {
    const Bytes info = InfoHeader(40, 1, 1, 24);
    const Bytes bits{1, 2, 3, 0};
    const ExactSource src(info, bits);
    EXPECT_EQ(bmp::DrawDib(nullptr, 0, 0, 1, 1, 0, 0, 1, 1, src.get()), DibStatus::BadTarget);
}

TEST(DrawDib, HugeRlePictureDecodesOnlyItsVisiblePart) {
    // Header sizes near the limits with a stream that ends at once: no
    // allocation of the picture's size, no overflow, the visible corner black.
    const Bytes info = RleInfo(INT32_MAX, INT32_MAX, false);
    const Bytes stream{0x01, 0x02, 0x00, 0x01}; // one blue pixel, end of bitmap
    const ExactSource src(info, stream);
    TestSurface s(3, 3);
    // Source rectangle: the bottom-left 2 x 2 corner (counted from the bottom).
    EXPECT_EQ(bmp::DrawDib(s.dc(), 0, 0, 2, 2, 0, 0, 2, 2, src.get()),
              DibStatus::Ok);
    EXPECT_TRUE(SurfaceIs(s, [](int32_t x, int32_t y) {
        if (x == 2 || y == 2) {
            return TestSurface::kSentinel;
        }
        return x == 0 && y == 1 ? kB : kK;
    }));
}

} // namespace
