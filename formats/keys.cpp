#include "formats/keys.h"
