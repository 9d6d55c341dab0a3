#include "formats/summary.h"
