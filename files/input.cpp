#include "files/input.h"
