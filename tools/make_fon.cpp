// Makes a Windows bitmap font file (.FON) from a scalable font: each requested pixel
// height becomes one FNT 3.0 raster font, and the fonts are wrapped in the NE
// executable container that .FON files are.
//
//   make_fon OUTPUT.FON SOURCE.ttf FACENAME HEIGHT...
//
// The pixel height in each FNT header is exactly the height asked for; the glyphs
// are the source's outlines rendered in black and white at the largest size whose
// ascent and descent fit that height. Characters 20h-7Eh are included.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int first_char = 0x20;
constexpr int last_char = 0x7E;

struct Bytes {
  std::vector<uint8_t> data;
  void u8(unsigned v) { data.push_back(static_cast<uint8_t>(v)); }
  void u16(unsigned v) { u8(v & 0xFF); u8((v >> 8) & 0xFF); }
  void u32(unsigned long v) { u16(v & 0xFFFF); u16((v >> 16) & 0xFFFF); }
  void zeros(size_t n) { data.insert(data.end(), n, 0); }
  void put16(size_t at, unsigned v) { data[at] = v & 0xFF; data[at + 1] = (v >> 8) & 0xFF; }
  void put32(size_t at, unsigned long v) { put16(at, v & 0xFFFF); put16(at + 2, (v >> 16) & 0xFFFF); }
  void pad_to(size_t alignment) { while (data.size() % alignment) u8(0); }
};

struct Glyph {
  int width = 0;
  std::vector<uint8_t> rows;  // height x width, 1 = ink
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "make_fon: %s\n", why.c_str());
  std::exit(1);
}

// One FNT 3.0 font of the face at `height` pixels.
std::vector<uint8_t> make_fnt(FT_Face face, int height, const std::string& name) {
  // The largest size whose rounded ascent plus descent fits the height.
  double ascender = double(face->ascender) / face->units_per_EM;
  double descender = -double(face->descender) / face->units_per_EM;
  int ppem = height;
  while (ppem > 1 && std::lround(ascender * ppem) + std::lround(descender * ppem) > height) --ppem;
  int descent = static_cast<int>(std::lround(descender * ppem));
  int ascent = height - descent;
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem)) != 0) fail("cannot size the source font");

  std::vector<Glyph> glyphs;
  int max_width = 0, total_width = 0;
  for (int c = first_char; c <= last_char; ++c) {
    Glyph g;
    if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0)
      fail("cannot render character " + std::to_string(c));
    FT_GlyphSlot slot = face->glyph;
    int left = std::max(0, static_cast<int>(slot->bitmap_left));
    g.width = std::max<int>(static_cast<int>(std::lround(slot->advance.x / 64.0)), left + static_cast<int>(slot->bitmap.width));
    g.width = std::max(g.width, 1);
    g.rows.assign(static_cast<size_t>(g.width) * height, 0);
    for (unsigned r = 0; r < slot->bitmap.rows; ++r) {
      int y = ascent - slot->bitmap_top + static_cast<int>(r);
      if (y < 0 || y >= height) continue;
      for (unsigned col = 0; col < slot->bitmap.width; ++col) {
        bool ink = slot->bitmap.buffer[r * slot->bitmap.pitch + col / 8] & (0x80 >> (col % 8));
        int x = left + static_cast<int>(col);
        if (ink && x < g.width) g.rows[static_cast<size_t>(y) * g.width + x] = 1;
      }
    }
    max_width = std::max(max_width, g.width);
    total_width += g.width;
    glyphs.push_back(std::move(g));
  }

  constexpr size_t header_size = 148;
  size_t entries = glyphs.size() + 1;  // and the sentinel
  size_t table_size = entries * 6;
  Bytes f;
  f.u16(0x0300);                 // dfVersion
  f.u32(0);                      // dfSize, filled in below
  std::string copyright = "Generated from " + std::string(face->family_name ? face->family_name : "an outline font");
  copyright.resize(60, '\0');
  for (char ch : copyright) f.u8(static_cast<uint8_t>(ch));
  f.u16(0);                      // dfType: raster
  f.u16(static_cast<unsigned>(height * 72 / 96));  // dfPoints
  f.u16(96);                     // dfVertRes
  f.u16(96);                     // dfHorizRes
  f.u16(static_cast<unsigned>(ascent));  // dfAscent
  f.u16(static_cast<unsigned>(std::max(0, height - ppem)));  // dfInternalLeading
  f.u16(0);                      // dfExternalLeading
  f.u8(0); f.u8(0); f.u8(0);     // italic, underline, strike-out
  f.u16(400);                    // dfWeight
  f.u8(0);                       // dfCharSet: ANSI
  f.u16(0);                      // dfPixWidth: proportional
  f.u16(static_cast<unsigned>(height));  // dfPixHeight
  f.u8(0x21);                    // dfPitchAndFamily: Swiss, variable pitch
  f.u16(static_cast<unsigned>(total_width / static_cast<int>(glyphs.size())));  // dfAvgWidth
  f.u16(static_cast<unsigned>(max_width));  // dfMaxWidth
  f.u8(first_char);
  f.u8(last_char);
  f.u8('?' - first_char);        // dfDefaultChar
  f.u8(' ' - first_char);        // dfBreakChar
  f.u16(static_cast<unsigned>(((max_width + 15) / 16) * 2));  // dfWidthBytes
  f.u32(0);                      // dfDevice
  size_t face_field = f.data.size();
  f.u32(0);                      // dfFace, filled in below
  f.u32(0);                      // dfBitsPointer
  size_t bits_field = f.data.size();
  f.u32(0);                      // dfBitsOffset, filled in below
  f.u8(0);                       // dfReserved
  f.u32(0x0002 | 0x0010);        // dfFlags: proportional, one colour
  f.u16(0); f.u16(0); f.u16(0);  // A, B and C spaces
  f.u32(0);                      // dfColorPointer
  f.zeros(16);                   // dfReserved1
  if (f.data.size() != header_size) fail("header size");

  size_t bits = header_size + table_size;
  size_t offset = bits;
  for (const Glyph& g : glyphs) {
    f.u16(static_cast<unsigned>(g.width));
    f.u32(offset);
    offset += static_cast<size_t>((g.width + 7) / 8) * height;
  }
  f.u16(static_cast<unsigned>(glyphs.back().width));  // sentinel
  f.u32(offset);
  // Bitmaps: for each glyph, columns of eight pixels, each column `height` bytes.
  for (const Glyph& g : glyphs) {
    for (int column = 0; column < (g.width + 7) / 8; ++column)
      for (int y = 0; y < height; ++y) {
        uint8_t byte = 0;
        for (int b = 0; b < 8; ++b) {
          int x = column * 8 + b;
          if (x < g.width && g.rows[static_cast<size_t>(y) * g.width + x]) byte |= static_cast<uint8_t>(0x80 >> b);
        }
        f.u8(byte);
      }
  }
  f.put32(bits_field, bits);
  f.put32(face_field, f.data.size());
  for (char ch : name) f.u8(static_cast<uint8_t>(ch));
  f.u8(0);
  f.put32(2, f.data.size());
  return f.data;
}

// The NE container: an MZ stub, the NE header, a resource table listing the fonts,
// the resident-name table, then each font aligned to 16 bytes.
std::vector<uint8_t> make_fon(const std::vector<std::vector<uint8_t>>& fonts, const std::string& name) {
  constexpr unsigned shift = 4;
  Bytes f;
  f.u16(0x5A4D);                 // "MZ"
  f.zeros(0x3C - 2);
  f.u32(0x40);                   // e_lfanew: the NE header follows
  size_t ne = f.data.size();
  f.u16(0x454E);                 // "NE"
  f.zeros(0x40 - 2);
  size_t resources = f.data.size();
  f.put16(ne + 0x24, static_cast<unsigned>(resources - ne));  // resource table offset
  f.u16(shift);
  f.u16(0x8008);                 // RT_FONT
  f.u16(static_cast<unsigned>(fonts.size()));
  f.u32(0);
  std::vector<size_t> name_infos;
  for (size_t i = 0; i < fonts.size(); ++i) {
    name_infos.push_back(f.data.size());
    f.u16(0);                    // offset in 16-byte units, filled in below
    f.u16(0);                    // length in 16-byte units
    f.u16(0x1C30);               // moveable, shareable, preloaded
    f.u16(static_cast<unsigned>(0x8001 + i));  // integer id
    f.u16(0);
    f.u16(0);
  }
  f.u16(0);                      // end of the resource types
  f.put16(ne + 0x26, static_cast<unsigned>(f.data.size() - ne));  // resident-name table
  f.u8(static_cast<unsigned>(name.size()));
  for (char ch : name) f.u8(static_cast<uint8_t>(ch));
  f.u16(0);
  f.u8(0);
  for (size_t i = 0; i < fonts.size(); ++i) {
    f.pad_to(1u << shift);
    f.put16(name_infos[i], static_cast<unsigned>(f.data.size() >> shift));
    f.put16(name_infos[i] + 2, static_cast<unsigned>((fonts[i].size() + (1u << shift) - 1) >> shift));
    f.data.insert(f.data.end(), fonts[i].begin(), fonts[i].end());
  }
  f.pad_to(1u << shift);
  return f.data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: make_fon OUTPUT.FON SOURCE.ttf FACENAME HEIGHT...\n");
    return 2;
  }
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[2], 0, &face) != 0)
    fail(std::string("cannot read ") + argv[2]);
  std::vector<std::vector<uint8_t>> fonts;
  for (int i = 4; i < argc; ++i) {
    int height = std::atoi(argv[i]);
    if (height < 4 || height > 255) fail(std::string("bad height ") + argv[i]);
    fonts.push_back(make_fnt(face, height, argv[3]));
  }
  std::vector<uint8_t> file = make_fon(fonts, argv[3]);
  FILE* out = std::fopen(argv[1], "wb");
  if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0)
    fail(std::string("cannot write ") + argv[1]);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return 0;
}
