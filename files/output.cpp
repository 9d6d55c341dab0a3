#include "files/output.h"
