#include "d64build/d64builder.h"
