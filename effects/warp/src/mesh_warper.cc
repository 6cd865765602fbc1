// The mesh warper object: creation, destruction, the item list and the grid
// cell lookup (contracts in fx/mesh_warp.h and mesh_internal.h).
#include <string.h>

#include "gt/image.h"
#include "mesh_internal.h"

// Owns the warper object, edits its doubly linked list of warp items, and turns its node grid into
// per-pixel source positions. A successful add, update, remove or clear ends by zeroing gridValid,
// since gridX and gridY depend on the items. MeshWarpPrepareItems derives the reach of type 1
// items from the grid spacing and has to run again after an item is set. A row is walked by one
// MeshGridBeginRow followed by repeated MeshRowNext calls, which share one MeshRowCursor and only
// read the warper.
const MeshWarperOps kMeshWarperOps = {
    MeshWarpDestroy,    MeshWarpAddItem, MeshWarpUpdateItem, MeshWarpRemoveItem,
    MeshWarpClearItems, MeshWarpMapRect, MeshWarpApply,
};

MeshWarper* MeshWarpCreate(Heap* heap, int32_t width, int32_t height, int32_t columns,
                           int32_t rows) {
  // Four nodes per axis is the minimum because MeshWarpPrepareItems divides by columns - 3 and
  // rows - 3.
  if (heap == nullptr || width < 2 || height < 2 || columns < 4 || rows < 4) return nullptr;
  // The product is formed in 64 bits, where it cannot wrap, and is checked before being narrowed
  // to the 32-bit allocation size.
  const uint64_t gridBytes = static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows) * 4;
  if (gridBytes > UINT32_MAX) return nullptr;
  MeshWarper* w = static_cast<MeshWarper*>(HeapAlloc(heap, sizeof(MeshWarper)));
  if (w == nullptr) return nullptr;
  // The zeroed fields matter: a null gridY lets the failure path below work, and null band data
  // tells MeshWarpDestroy that there is no band to free.
  memset(w, 0, sizeof(*w));
  w->methods = &kMeshWarperOps;
  w->heap = heap;
  w->width = width;
  w->height = height;
  w->columns = columns;
  w->rows = rows;
  w->nextId = 1;
  w->gridX = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(gridBytes)));
  if (w->gridX != nullptr) {
    w->gridY = static_cast<int32_t*>(HeapAlloc(heap, static_cast<uint32_t>(gridBytes)));
  }
  // gridY needs no release here, as it is null in both failing cases.
  if (w->gridX == nullptr || w->gridY == nullptr) {
    HeapFree(heap, w->gridX);
    HeapFree(heap, w);
    return nullptr;
  }
  return w;
}

void MeshWarpDestroy(MeshWarper* w) {
  if (w == nullptr) return;
  // Kept in a local because the warper itself is freed last.
  Heap* heap = w->heap;
  MeshWarpClearItems(w);
  HeapFree(heap, w->gridX);
  HeapFree(heap, w->gridY);
  if (w->band.planes[0].data != nullptr) GtImageFree(heap, &w->band);
  HeapFree(heap, w);
}

namespace {

// The eight words of an item and the words derived from them.
void SetItem(MeshWarpItem* item, const MeshWarpItemParams& p) {
  // Extents are the radius in Q8 and limits its square: radius 10 gives 2560 and 100. Setting an
  // item again thus discards what MeshWarpPrepareItems widened.
  item->params = p;
  const int64_t r = p.radius;
  item->radiusSquared = r * r;
  item->extentLeft = item->extentRight = item->extentUp = item->extentDown = r * 256;
  item->limitUpLeft = item->limitUpRight = item->limitDownRight = item->limitDownLeft = r * r;
}

MeshWarpItem* Select(const MeshWarper* w, int32_t id) {
  MeshWarpItem* item = w->items;
  if (item == nullptr) return nullptr;
  if (id == kMeshItemFirst) return item;
  if (id == kMeshItemLast) {
    while (item->next != nullptr) item = item->next;
    return item;
  }
  for (; item != nullptr; item = item->next) {
    if (item->id == id) return item;
  }
  return nullptr;
}

}  // namespace

int32_t MeshWarpAddItem(MeshWarper* w, const MeshWarpItemParams* params, int32_t* id) {
  if (w == nullptr || params == nullptr) return ZB_INVALID_ARGUMENT;
  MeshWarpItem* item = static_cast<MeshWarpItem*>(HeapAlloc(w->heap, sizeof(MeshWarpItem)));
  if (item == nullptr) return ZB_NO_MEMORY;
  memset(item, 0, sizeof(*item));
  SetItem(item, *params);
  item->id = w->nextId++;
  // New items go to the tail, so the list keeps the order of adding.
  MeshWarpItem* last = w->items;
  while (last != nullptr && last->next != nullptr) last = last->next;
  item->previous = last;
  if (last == nullptr) {
    w->items = item;
  } else {
    last->next = item;
  }
  if (id != nullptr) *id = item->id;
  w->gridValid = 0;
  return ZB_OK;
}

int32_t MeshWarpUpdateItem(MeshWarper* w, int32_t id, const MeshWarpItemParams* params) {
  if (w == nullptr || params == nullptr) return ZB_INVALID_ARGUMENT;
  MeshWarpItem* item = Select(w, id);
  if (item == nullptr) return ZB_NOT_APPLICABLE;
  SetItem(item, *params);
  w->gridValid = 0;
  return ZB_OK;
}

int32_t MeshWarpRemoveItem(MeshWarper* w, int32_t id, MeshWarpItemParams* params) {
  if (w == nullptr) return ZB_NOT_APPLICABLE;
  MeshWarpItem* item = Select(w, id);
  if (item == nullptr) return ZB_NOT_APPLICABLE;
  // Copied out before the item is freed; callers that don't want the parameters pass null.
  if (params != nullptr) *params = item->params;
  if (item->previous != nullptr) {
    item->previous->next = item->next;
  } else {
    w->items = item->next;
  }
  if (item->next != nullptr) item->next->previous = item->previous;
  HeapFree(w->heap, item);
  w->gridValid = 0;
  return ZB_OK;
}

int32_t MeshWarpClearItems(MeshWarper* w) {
  if (w == nullptr) return ZB_OK;
  MeshWarpItem* item = w->items;
  while (item != nullptr) {
    MeshWarpItem* next = item->next;
    HeapFree(w->heap, item);
    item = next;
  }
  // nextId is not reset, so an id handed out before the clear does not match the next item added.
  w->items = nullptr;
  w->gridValid = 0;
  return ZB_OK;
}

// Lengthens an item's extent by one grid cell on the side it shifts towards, once the shift
// exceeds half the radius. With radius 100, shiftX 60 and a cell 32 pixels wide, extentRight
// becomes 25600 + 8192 = 33792. Starting from the radius and not from the old extent makes
// repeated calls harmless.
void MeshWarpPrepareItems(MeshWarper* w) {
  if (w == nullptr) return;
  // Cell size in Q8: 641 pixels and 23 columns give 640 * 256 / 20 = 8192, or 32 pixels.
  const int64_t sx = (static_cast<int64_t>(w->width) - 1) * 256 / (w->columns - 3);
  const int64_t sy = (static_cast<int64_t>(w->height) - 1) * 256 / (w->rows - 3);
  for (MeshWarpItem* item = w->items; item != nullptr; item = item->next) {
    if (item->params.type != 1) continue;
    const int64_t R = static_cast<int64_t>(item->params.radius) * 256;
    const int64_t shiftX = static_cast<int64_t>(item->params.shiftX) * 256;
    const int64_t shiftY = static_cast<int64_t>(item->params.shiftY) * 256;
    if (shiftY < -(R >> 1)) {
      item->extentUp = R + sy;
    } else if (shiftY > (R >> 1)) {
      item->extentDown = R + sy;
    }
    if (shiftX < -(R >> 1)) {
      item->extentLeft = R + sx;
    } else if (shiftX > (R >> 1)) {
      item->extentRight = R + sx;
    }
    // Both factors are Q8, so one shift leaves the product in Q8.
    item->limitUpLeft = (item->extentUp * item->extentLeft) >> 8;
    item->limitUpRight = (item->extentUp * item->extentRight) >> 8;
    item->limitDownRight = (item->extentRight * item->extentDown) >> 8;
    item->limitDownLeft = (item->extentLeft * item->extentDown) >> 8;
  }
}

namespace {

// This range keeps nodes cell + 1 and cell + 2 inside 0 .. nodes - 1; with 4 nodes the cells are
// -1, 0 and 1.
int32_t ClampCell(int64_t cell, int32_t nodes) {
  if (cell < -1) return -1;
  if (cell > nodes - 3) return nodes - 3;
  return static_cast<int32_t>(cell);
}

// Node column `column` of both arrays interpolated vertically at the row.
void LoadColumn(const MeshRowCursor* c, int32_t column, int32_t* gx, int32_t* gy) {
  const MeshWarper* w = c->warper;
  const int64_t k0 = c->row0 + column, k1 = c->row1 + column;
  const int64_t fy = c->fy;
  *gx = static_cast<int32_t>(w->gridX[k0] + ((fy * (w->gridX[k1] - w->gridX[k0])) >> 8));
  *gy = static_cast<int32_t>(w->gridY[k0] + ((fy * (w->gridY[k1] - w->gridY[k0])) >> 8));
}

// Sets the position of pixel x, the first of its cell that the walk meets.
void EnterCell(MeshRowCursor* c, int32_t x) {
  const MeshWarper* w = c->warper;
  const int64_t p = static_cast<int64_t>(x) * w->invSpacingX;
  const int32_t cell = ClampCell(p >> 20, w->columns);
  // Stepping into the neighbouring cell reuses the old right column as the left one, so only one
  // column is interpolated.
  if (cell == c->cell + 1 && c->cursor < w->columns) {
    c->leftX = c->rightX;
    c->leftY = c->rightY;
    LoadColumn(c, c->cursor, &c->rightX, &c->rightY);
    ++c->cursor;
  } else if (cell != c->cell) {
    // A jump of more than one cell (cells narrower than a pixel): both
    // columns of the new cell.
    LoadColumn(c, cell + 1, &c->leftX, &c->leftY);
    LoadColumn(c, cell + 2, &c->rightX, &c->rightY);
    c->cursor = cell + 3;
  }
  c->cell = cell;
  // The top 8 of the 20 fraction bits: p = 0x280000 is cell 2 with f = 128, halfway across.
  const int64_t f = (p & 0xFFFFF) >> 12;
  c->sx = c->leftX + ((static_cast<int64_t>(c->rightX - c->leftX) * f) >> 8);
  c->sy = c->leftY + ((static_cast<int64_t>(c->rightY - c->leftY) * f) >> 8);
  // invSpacingX is cells per pixel in Q20. At 32768 (1/32) and a column difference of 8192, the
  // step is 256, one whole source pixel. The shift's rounding adds up only within a cell, because
  // entering the next one sets the position afresh.
  c->dsx = (static_cast<int64_t>(c->rightX - c->leftX) * w->invSpacingX) >> 20;
  c->dsy = (static_cast<int64_t>(c->rightY - c->leftY) * w->invSpacingX) >> 20;
}

}  // namespace

void MeshGridBeginRow(const MeshWarper* w, int32_t x, int32_t y, MeshRowCursor* c) {
  memset(c, 0, sizeof(*c));
  c->warper = w;
  const int64_t py = static_cast<int64_t>(y) * w->invSpacingY;
  const int32_t cy = ClampCell(py >> 20, w->rows);
  c->fy = static_cast<int32_t>((py >> 12) & 255);
  // Cell -1 uses node row 0, hence the + 1; cell 2 of a 23-column grid gives row0 = 69 and row1 =
  // 92.
  c->row0 = static_cast<int64_t>(cy + 1) * w->columns;
  c->row1 = c->row0 + w->columns;
  const int32_t cell = ClampCell((static_cast<int64_t>(x) * w->invSpacingX) >> 20, w->columns);
  // Both columns and the cell are set before EnterCell, which then finds the cell unchanged and
  // computes only position and step. Left zeroed, the cursor could pass for a neighbouring cell
  // and supply empty columns.
  LoadColumn(c, cell + 1, &c->leftX, &c->leftY);
  LoadColumn(c, cell + 2, &c->rightX, &c->rightY);
  c->cursor = cell + 3;
  c->cell = cell;
  c->x = x;
  EnterCell(c, x);
}

void MeshRowNext(MeshRowCursor* c, int32_t* sx, int32_t* sy) {
  *sx = static_cast<int32_t>(c->sx);
  *sy = static_cast<int32_t>(c->sy);
  ++c->x;
  const int64_t cell = (static_cast<int64_t>(c->x) * c->warper->invSpacingX) >> 20;
  // The limited cell is compared, so pixels past the last cell stay in it and continue at its
  // slope, and preparing the pixel after a row's end cannot index outside the grid.
  if (ClampCell(cell, c->warper->columns) != c->cell) {
    EnterCell(c, c->x);
  } else {
    c->sx += c->dsx;
    c->sy += c->dsy;
  }
}
