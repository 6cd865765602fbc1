// JNI binding of the face imaging library (natives are added by the binding).
#include "gt/types.h"
