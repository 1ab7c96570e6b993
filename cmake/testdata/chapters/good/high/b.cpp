#include "fx/low/a.h"
