// The built-in make-up templates: small gray pictures (eyeshadow shapes, lash
// and liner strokes, the under-eye region, catchlight highlights) stored as
// LZW code streams in five constant tables, and the decoder that turns one
// stream back into a template image. Nothing is cached: every effect call
// decodes what it needs and frees it again.
//
// Stored stream (the decoder's contract, which the committed encoder in
// effects/face/testing/ follows bit for bit):
//  - codes are read most significant bit first; bytes are shifted in below
//    the bits already held; when the input ends inside a code, the bits held
//    are shifted up to the full width with zeros below;
//  - code 256 clears the dictionary (codes back to 9 bits), 257 ends the
//    stream (bytes after it are ignored), any other code is a data code and
//    must be below the dictionary's next free entry;
//  - the width grows one code early: once the next free entry reaches 2^w
//    the following code is read with w + 1 bits (at most 16);
//  - the free-entry counter is 16 bits wide; after it wraps every data code
//    is refused, so a stream clears before that;
//  - a stream whose bytes run out after a clear or a data code, before its
//    end code, is malformed.
//
// Decoded template image (little-endian, rows without padding): u32 width,
// u32 height, u32 hasLuma, u32 hasAlpha, then the luma plane (when hasLuma
// is 1) and the alpha plane (when hasAlpha is 1), width x height bytes each.
#pragma once

#include <stdint.h>

#include "gt/heap.h"
#include "gt/types.h"

struct ZbBeautifier;

// One compressed template. The stream bytes lie in an array of their own
// (the record holds a pointer to them on every build).
struct PackedTemplate {
  uint32_t formatTag;     // 2; not read
  uint32_t streamLength;  // bytes of the stream
  const uint8_t* stream;
};

struct TemplateEntry {
  uint32_t size;  // informational: the stream length
  const PackedTemplate* packed;
};

struct TemplateTable {
  uint32_t count;
  const TemplateEntry* const* entries;
};

// The five tables. Entries of one table share size and planes:
//   eyeshadow   12 entries 150 x 102 alpha (type t: entries 3(t-1) .. 3(t-1)+2)
//   mascara     12 entries 415 x 310 alpha (0..5 upper lashes, 6..11 lower)
//   eyeliner     6 entries 415 x 310 alpha
//   eye circles  1 entry   150 x 100 alpha
//   catchlight   5 entries, luma and alpha, 81 x 50, 180 x 130, 206 x 100,
//                66 x 97, 137 x 129 (a plain array, no count word)
extern const TemplateTable kEyeshadowTemplates;
extern const TemplateTable kMascaraTemplates;
extern const TemplateTable kEyelinerTemplates;
extern const TemplateTable kEyeCirclesTemplate;
inline constexpr int32_t kCatchlightTemplateCount = 5;
extern const TemplateEntry* const kCatchlightTemplates[kCatchlightTemplateCount];

inline constexpr uint32_t kTemplateHeaderBytes = 16;

// Decodes one stream into a new heap block holding the template image bytes;
// *length (when given) receives the number of decoded bytes, which may be 0
// (a stream of an end code alone; the block then holds one unused byte).
// Null (and *length 0) for a null heap or template, an empty or malformed
// stream, or when an allocation fails; everything the decoder took is freed
// then. The caller frees the block through the same heap.
uint8_t* DecodeTemplate(Heap* heap, const PackedTemplate* packed, uint32_t* length);

// The planes of a decoded block, checked against the block's length.
struct TemplateImageInfo {
  int32_t width;
  int32_t height;
  const uint8_t* luma;   // null when the template has none
  const uint8_t* alpha;  // null when the template has none
};
// 0 with *out filled when the block holds its 16-byte header and every plane
// the header announces (width and height up to INT32_MAX each, the planes'
// bytes counted in 64 bits); ZB_INVALID_ARGUMENT otherwise (*out cleared).
int32_t ReadTemplateImage(const uint8_t* block, uint32_t length, TemplateImageInfo* out);

// Decodes entry index of table and copies its alpha plane into image, a new
// GT_FORMAT_GRAY image of the template's size (stride = width) that belongs
// to the caller (freed through the beautifier's heap). 0;
// ZB_INVALID_ARGUMENT for a null table or an index at or beyond its count
// (nothing decoded); ZB_NO_MEMORY when the stream does not decode or its
// header announces more than it decoded; ZB_NOT_APPLICABLE for a null image,
// an image already in use (left untouched) or a template without alpha
// (image cleared); else the failure of CreateGrayImage (image cleared). The
// decoded block is freed on every path; the luma plane is never loaded.
int32_t LoadTemplate(ZbBeautifier* beautifier, const TemplateTable* table, uint32_t index,
                     GtImage* image);
// The same through a heap of the caller's.
int32_t LoadTemplateWithHeap(Heap* heap, const TemplateTable* table, uint32_t index,
                             GtImage* image);
