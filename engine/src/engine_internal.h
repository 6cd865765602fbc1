// What the engine's own sources and tests share; nothing outside engine/
// includes this header.
#pragma once

#include "bex/engine.h"

struct LmxInterface;

// The landmark library's entry table the face analysis uses: the library's
// own (LmxGetInterface) unless a test lays another in its place; null
// restores the library's.
void BexSetLandmarkInterface(const LmxInterface* table);
