// The fixed first record of each cell table, used when no trained tables are
// compiled in (the tests and the training tool start from these).
#include "agc_internal.h"

extern const AgcCell kAgcFirstCells[kAgcTableCount] = {
    {33, 16, 8, 6, 0, 5210, -5533, -23},  {33, 5, 5, 4, 0, 7370, -8262, -11},
    {33, 10, 5, 0, 0, 3647, -9951, -23},  {33, 6, 6, 5, 0, 14270, 4928, 10},
    {33, 4, 4, 2, 0, 21233, 21999, 25},   {20, 5, 10, 6, 0, 15635, 20164, 4},
    {20, 5, 10, 0, 0, 17627, -7263, -3},  {17, 8, 4, 4, 0, 19376, 10585, 28},
    {17, 4, 4, 5, 0, 8864, 5289, 7},      {21, 5, 5, 4, 0, 27244, 18068, -4},
};
