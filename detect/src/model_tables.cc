// The compiled-in model set. No trained face or eye model ships yet: every
// slot is null, so windows evaluate to "no model" and a detection reports no
// face. The trained set replaces this file with generated tables of the same
// layout.
#include "dq/model.h"

const DqModelSet kDqModelSet = {};
