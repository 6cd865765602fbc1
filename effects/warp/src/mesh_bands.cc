// The band workers of the mesh warp: each warps the rows of its stripe from
// the band copy into the image, luma bilinear with 8-bit fractions, chroma
// from the nearest source sample (contracts in mesh_internal.h).
#include "mesh_internal.h"

namespace {

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Where one output pixel samples the band.
struct BandSample {
  int32_t ix, iy;  // band pixel of the source position
  int32_t fx, fy;  // 8-bit fractions
  int32_t r0, r1;  // the two band rows
};

inline BandSample Locate(const MeshWarper* w, const GtImage* band, int32_t sx, int32_t sy) {
  BandSample s;
  s.ix = (sx >> 8) - w->bandOriginX;
  s.iy = (sy >> 8) - w->bandOriginY;
  s.fx = sx & 255;
  s.fy = sy & 255;
  const int32_t top = s.iy > 0 ? s.iy : 0;
  if (top >= band->height - 1) {
    s.r0 = s.r1 = band->height - 1;
  } else {
    s.r0 = top;
    s.r1 = top + 1;
  }
  return s;
}

// Bilinear luma from two rows at columns c0 and c1 (byte offsets of the
// samples in their rows).
inline uint8_t Bilinear(const uint8_t* row0, const uint8_t* row1, int32_t c0, int32_t c1,
                        int32_t fx, int32_t fy) {
  const int32_t a = row0[c0] + (((row1[c0] - row0[c0]) * fy) >> 8);
  const int32_t b = row0[c1] + (((row1[c1] - row0[c1]) * fy) >> 8);
  return static_cast<uint8_t>(a + (((b - a) * fx) >> 8));
}

// The column pair of a luma sample: ix and the next column, both held at
// the band's last column once ix reaches it (so that a source on the last
// column reads that column).
inline void SampleColumns(int32_t ix, int32_t bw, int32_t* c0, int32_t* c1) {
  const int32_t left = ix > 0 ? ix : 0;
  if (left >= bw - 1) {
    *c0 = *c1 = bw - 1;
  } else {
    *c0 = left;
    *c1 = left + 1;
  }
}

const uint8_t* BandRow(const GtImage* band, int32_t plane, int32_t row) {
  return band->planes[plane].data + static_cast<int64_t>(row) * band->planes[plane].stride;
}
uint8_t* ImageRow(GtImage* image, int32_t plane, int32_t row) {
  return image->planes[plane].data + static_cast<int64_t>(row) * image->planes[plane].stride;
}

// Packed 4:2:2: luma at byte 2x + lumaByte, the pair's Cb at cbByte and Cr at
// cbByte + 2 of the pixel pair.
void PackedBand(MeshWarpBandJob* job, int32_t lumaByte, int32_t cbByte) {
  const MeshWarper* w = job->warper;
  const GtImage* band = job->band;
  const int32_t bw = band->width;
  for (int32_t y = job->firstRow; y < job->endRow; ++y) {
    uint8_t* out = ImageRow(job->image, 0, y);
    MeshRowCursor c;
    MeshGridBeginRow(w, job->firstColumn, y, &c);
    for (int32_t x = job->firstColumn; x < job->endColumn; ++x) {
      int32_t sx, sy;
      MeshRowNext(&c, &sx, &sy);
      const BandSample s = Locate(w, band, sx, sy);
      const uint8_t* row0 = BandRow(band, 0, s.r0);
      const uint8_t* row1 = BandRow(band, 0, s.r1);
      int32_t c0, c1;
      SampleColumns(s.ix, bw, &c0, &c1);
      out[2 * x + lumaByte] = Bilinear(row0, row1, 2 * c0 + lumaByte, 2 * c1 + lumaByte, s.fx, s.fy);
      const int32_t from = 4 * (c0 / 2) + cbByte, to = 4 * (x / 2) + cbByte;
      out[to] = row0[from];
      out[to + 2] = row0[from + 2];
    }
  }
}

// The luma of one row in a planar worker's own loop, written into out[x],
// and the chroma of every second pixel through chroma(x, sample).
template <typename Chroma>
void PlanarRow(MeshWarpBandJob* job, int32_t y, Chroma&& chroma) {
  const MeshWarper* w = job->warper;
  const GtImage* band = job->band;
  const int32_t bw = band->width;
  uint8_t* out = ImageRow(job->image, 0, y);
  MeshRowCursor c;
  MeshGridBeginRow(w, job->firstColumn, y, &c);
  for (int32_t x = job->firstColumn; x < job->endColumn; ++x) {
    int32_t sx, sy;
    MeshRowNext(&c, &sx, &sy);
    const BandSample s = Locate(w, band, sx, sy);
    int32_t c0, c1;
    SampleColumns(s.ix, bw, &c0, &c1);
    out[x] = Bilinear(BandRow(band, 0, s.r0), BandRow(band, 0, s.r1), c0, c1, s.fx, s.fy);
    if (((x - job->firstColumn) & 1) == 0) chroma(x, s);
  }
}

}  // namespace

void MeshWarpRow(const MeshWarper* w, const GtImage* band, int32_t y, int32_t x0, int32_t x1,
                 uint8_t* destination) {
  const int32_t bw = band->width;
  MeshRowCursor c;
  MeshGridBeginRow(w, x0, y, &c);
  for (int32_t x = x0; x < x1; ++x) {
    int32_t sx, sy;
    MeshRowNext(&c, &sx, &sy);
    const BandSample s = Locate(w, band, sx, sy);
    int32_t c0, c1;
    SampleColumns(s.ix, bw, &c0, &c1);
    destination[x - x0] =
        Bilinear(BandRow(band, 0, s.r0), BandRow(band, 0, s.r1), c0, c1, s.fx, s.fy);
  }
}

void MeshWarpBandYuyv(MeshWarpBandJob* job) { PackedBand(job, 0, 1); }
void MeshWarpBandUyvy(MeshWarpBandJob* job) { PackedBand(job, 1, 0); }

void MeshWarpBandPlanar422(MeshWarpBandJob* job) {
  const GtImage* band = job->band;
  const int32_t bh = band->height, half = band->width / 2;
  const int32_t stride = band->planes[1].stride;
  for (int32_t y = job->firstRow; y < job->endRow; ++y) {
    uint8_t* cb = ImageRow(job->image, 1, y);
    uint8_t* cr = ImageRow(job->image, 2, y);
    PlanarRow(job, y, [&](int32_t x, const BandSample& s) {
      const int64_t at = static_cast<int64_t>(Clamp(s.iy, 0, bh - 1)) * stride +
                         Clamp(s.ix >> 1, 0, half - 1);
      cb[x / 2] = band->planes[1].data[at];
      cr[x / 2] = band->planes[2].data[at];
    });
  }
}

void MeshWarpBandI420(MeshWarpBandJob* job) {
  const GtImage* band = job->band;
  const int32_t halfRows = band->height / 2, half = band->width / 2;
  const int32_t stride = band->planes[1].stride;
  for (int32_t y = job->firstRow; y < job->endRow; ++y) {
    if (((y - job->firstRow) & 1) != 0) {
      MeshWarpRow(job->warper, band, y, job->firstColumn, job->endColumn,
                  ImageRow(job->image, 0, y) + job->firstColumn);
      continue;
    }
    uint8_t* cb = ImageRow(job->image, 1, y / 2);
    uint8_t* cr = ImageRow(job->image, 2, y / 2);
    PlanarRow(job, y, [&](int32_t x, const BandSample& s) {
      const int64_t at = static_cast<int64_t>(Clamp(s.iy >> 1, 0, halfRows - 1)) * stride +
                         Clamp(s.ix >> 1, 0, half - 1);
      cb[x / 2] = band->planes[1].data[at];
      cr[x / 2] = band->planes[2].data[at];
    });
  }
}

void MeshWarpBandNv12(MeshWarpBandJob* job) {
  const GtImage* band = job->band;
  const int32_t bh = band->height, bw = band->width;
  const int32_t stride = band->planes[1].stride;
  const int32_t lastRow = bh / 2 - 1, lastPair = (bw - 1) & ~1;
  for (int32_t y = job->firstRow; y < job->endRow; ++y) {
    if (((y - job->firstRow) & 1) != 0) {
      MeshWarpRow(job->warper, band, y, job->firstColumn, job->endColumn,
                  ImageRow(job->image, 0, y) + job->firstColumn);
      continue;
    }
    uint8_t* pairs = ImageRow(job->image, 1, y / 2);
    PlanarRow(job, y, [&](int32_t x, const BandSample& s) {
      int32_t row = Clamp(s.iy, 0, bh - 1) >> 1;
      if (row > lastRow) row = lastRow;
      const uint8_t* from = band->planes[1].data + static_cast<int64_t>(row) * stride +
                            Clamp(s.ix & ~1, 0, lastPair);
      uint8_t* to = pairs + (x - (x & 1));
      to[0] = from[0];
      to[1] = from[1];
    });
  }
}
