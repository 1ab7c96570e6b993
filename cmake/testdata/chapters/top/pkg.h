#include "fx/high/b.h"
