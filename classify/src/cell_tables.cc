// Untrained placeholder: each table holds only its fixed first record. The
// training tool in tools/classify replaces this file with the trained tables.
#include "agc_internal.h"

const AgcCellTable kAgcCellTables[kAgcTableCount] = {
    {&kAgcFirstCells[0], 1}, {&kAgcFirstCells[1], 1}, {&kAgcFirstCells[2], 1},
    {&kAgcFirstCells[3], 1}, {&kAgcFirstCells[4], 1}, {&kAgcFirstCells[5], 1},
    {&kAgcFirstCells[6], 1}, {&kAgcFirstCells[7], 1}, {&kAgcFirstCells[8], 1},
    {&kAgcFirstCells[9], 1},
};
