// The template decoder (contract in fx/templates.h).
#include <string.h>

#include "fx/templates.h"
#include "gt/image.h"
#include "zb/beautifier.h"

namespace {

constexpr uint32_t kClearCode = 256;
constexpr uint32_t kEndCode = 257;
constexpr uint32_t kFirstFreeCode = 258;
constexpr uint32_t kFirstWidth = 9;
constexpr uint32_t kFirstLimit = 512;
constexpr uint32_t kOutputStart = 4;

// One dictionary entry: the code this entry's string extends, the code a
// walk reached it from (to write the string forwards), the string's last
// byte.
struct DictEntry {
  uint16_t prefix;
  uint16_t link;
  uint8_t byte;
};

struct Decoder {
  Heap* heap = nullptr;
  DictEntry* dict = nullptr;
  uint32_t dictSize = 0;
  uint8_t* out = nullptr;
  uint32_t outCap = 0;
  uint32_t outLen = 0;

  void Free() {
    HeapFree(heap, dict);
    HeapFree(heap, out);
    dict = nullptr;
    out = nullptr;
  }

  void ResetDictionary() {
    memset(dict, 0, static_cast<size_t>(dictSize) * sizeof(DictEntry));
    for (uint32_t i = 0; i < 256; ++i) dict[i].byte = static_cast<uint8_t>(i);
  }

  // Grows the dictionary to n entries, keeping its contents; a dictionary
  // that grew before the last clear may hold them already.
  bool GrowDictionary(uint32_t n) {
    if (n <= dictSize) return true;
    DictEntry* d = static_cast<DictEntry*>(HeapAlloc(heap, n * static_cast<uint32_t>(sizeof(DictEntry))));
    if (d == nullptr) return false;
    memcpy(d, dict, static_cast<size_t>(dictSize) * sizeof(DictEntry));
    memset(d + dictSize, 0, static_cast<size_t>(n - dictSize) * sizeof(DictEntry));
    HeapFree(heap, dict);
    dict = d;
    dictSize = n;
    return true;
  }

  // Room for extra more output bytes, doubling the buffer (the new part
  // zeroed) as often as needed; false when the size would pass 32 bits or the
  // heap refuses.
  bool Reserve(uint32_t extra) {
    const uint64_t need = static_cast<uint64_t>(outLen) + extra;
    if (need <= outCap) return true;
    uint64_t cap = outCap;
    while (cap < need) cap *= 2;
    if (cap > UINT32_MAX) return false;
    uint8_t* o = static_cast<uint8_t*>(HeapAlloc(heap, static_cast<uint32_t>(cap)));
    if (o == nullptr) return false;
    memcpy(o, out, outLen);
    memset(o + outLen, 0, static_cast<size_t>(cap - outLen));
    HeapFree(heap, out);
    out = o;
    outCap = static_cast<uint32_t>(cap);
    return true;
  }
};

}  // namespace

uint8_t* DecodeTemplate(Heap* heap, const PackedTemplate* packed, uint32_t* length) {
  if (length != nullptr) *length = 0;
  if (heap == nullptr || packed == nullptr || packed->streamLength == 0 ||
      packed->stream == nullptr) {
    return nullptr;
  }
  Decoder d;
  d.heap = heap;
  d.dict = static_cast<DictEntry*>(HeapAlloc(heap, kFirstLimit * sizeof(DictEntry)));
  if (d.dict == nullptr) return nullptr;
  d.dictSize = kFirstLimit;
  d.ResetDictionary();
  d.out = static_cast<uint8_t*>(HeapAlloc(heap, kOutputStart));
  if (d.out == nullptr) {
    d.Free();
    return nullptr;
  }
  memset(d.out, 0, kOutputStart);
  d.outCap = kOutputStart;

  const uint8_t* in = packed->stream;
  uint32_t remaining = packed->streamLength;
  uint32_t bits = 0;  // valid bits held, below 24
  uint32_t held = 0;  // the valid bits, right-aligned; nothing above them
  uint32_t width = kFirstWidth;
  uint32_t limit = kFirstLimit;
  uint32_t nextCode = kFirstFreeCode;  // 16-bit counter

  for (;;) {
    while (bits < width && remaining > 0) {
      held = (held << 8) | *in++;
      --remaining;
      bits += 8;
    }
    uint32_t code;
    if (bits >= width) {
      bits -= width;
      code = held >> bits;
      held &= (1u << bits) - 1;
    } else {
      code = held << (width - bits);
      bits = 0;
      held = 0;
    }

    if (code == kEndCode) break;
    if (code == kClearCode) {
      d.ResetDictionary();
      nextCode = kFirstFreeCode;
      width = kFirstWidth;
      limit = kFirstLimit;
    } else {
      if (code >= nextCode) {
        d.Free();
        return nullptr;
      }
      DictEntry* dict = d.dict;
      dict[nextCode].prefix = static_cast<uint16_t>(code);
      // Down to the string's first byte, leaving links to walk back up.
      uint32_t cur = code;
      uint32_t count = 1;
      while (cur >= 256) {
        const uint32_t p = dict[cur].prefix;
        dict[p].link = static_cast<uint16_t>(cur);
        cur = p;
        ++count;
      }
      // nextCode - 1 is 257 right after a clear: an entry no code names.
      dict[nextCode - 1].byte = dict[cur].byte;
      if (!d.Reserve(count)) {
        d.Free();
        return nullptr;
      }
      uint8_t* o = d.out + d.outLen;
      *o++ = dict[cur].byte;
      while (cur != code) {
        const uint32_t next = dict[cur].link;
        dict[cur].link = 0;
        cur = next;
        *o++ = dict[cur].byte;
      }
      d.outLen += count;
      nextCode = (nextCode + 1) & 0xFFFF;
      if (nextCode >= limit) {
        ++width;
        limit *= 2;
        if (!d.GrowDictionary(limit)) {
          d.Free();
          return nullptr;
        }
      }
    }
    if (remaining == 0) {  // no end code
      d.Free();
      return nullptr;
    }
  }

  // An empty result still gets a block (of one byte) so that success stays
  // apart from failure; the length says 0.
  const uint32_t blockBytes = d.outLen > 0 ? d.outLen : 1;
  uint8_t* result = static_cast<uint8_t*>(HeapAlloc(heap, blockBytes));
  if (result == nullptr) {
    d.Free();
    return nullptr;
  }
  memcpy(result, d.out, d.outLen);
  if (d.outLen == 0) result[0] = 0;
  if (length != nullptr) *length = d.outLen;
  d.Free();
  return result;
}

namespace {

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

int32_t ReadTemplateImage(const uint8_t* block, uint32_t length, TemplateImageInfo* out) {
  if (out == nullptr) return ZB_INVALID_ARGUMENT;
  memset(out, 0, sizeof(*out));
  if (block == nullptr || length < kTemplateHeaderBytes) return ZB_INVALID_ARGUMENT;
  const uint32_t w = ReadU32(block), h = ReadU32(block + 4);
  const bool hasLuma = ReadU32(block + 8) == 1, hasAlpha = ReadU32(block + 12) == 1;
  if (w > INT32_MAX || h > INT32_MAX) return ZB_INVALID_ARGUMENT;
  const uint64_t plane = static_cast<uint64_t>(w) * h;
  const uint64_t need = kTemplateHeaderBytes + plane * ((hasLuma ? 1 : 0) + (hasAlpha ? 1 : 0));
  if (need > length) return ZB_INVALID_ARGUMENT;
  out->width = static_cast<int32_t>(w);
  out->height = static_cast<int32_t>(h);
  const uint8_t* p = block + kTemplateHeaderBytes;
  if (hasLuma) {
    out->luma = p;
    p += plane;
  }
  if (hasAlpha) out->alpha = p;
  return ZB_OK;
}

int32_t LoadTemplateWithHeap(Heap* heap, const TemplateTable* table, uint32_t index,
                             GtImage* image) {
  if (table == nullptr || index >= table->count || table->entries == nullptr) {
    return ZB_INVALID_ARGUMENT;
  }
  const TemplateEntry* entry = table->entries[index];
  uint32_t length = 0;
  uint8_t* block = DecodeTemplate(heap, entry != nullptr ? entry->packed : nullptr, &length);
  if (block == nullptr) return ZB_NO_MEMORY;
  TemplateImageInfo info;
  int32_t result = ZB_OK;
  if (ReadTemplateImage(block, length, &info) != ZB_OK) {
    result = ZB_NO_MEMORY;  // announced more than it holds: treated as a failed decode
  } else if (image == nullptr || GtImageIsValid(image)) {
    result = ZB_NOT_APPLICABLE;
  } else {
    memset(image, 0, sizeof(*image));
    if (info.alpha == nullptr) {
      result = ZB_NOT_APPLICABLE;
    } else {
      result = CreateGrayImage(heap, image, info.width, info.height);
      if (result == ZB_OK) {
        memcpy(image->planes[0].data, info.alpha,
               static_cast<size_t>(info.width) * static_cast<size_t>(info.height));
      } else {
        memset(image, 0, sizeof(*image));
      }
    }
  }
  HeapFree(heap, block);
  return result;
}

int32_t LoadTemplate(ZbBeautifier* beautifier, const TemplateTable* table, uint32_t index,
                     GtImage* image) {
  if (beautifier == nullptr) return ZB_INVALID_ARGUMENT;
  return LoadTemplateWithHeap(beautifier->heap, table, index, image);
}
