#include "fx/high/b.h"
// a test may include any chapter
