#include "files/passphrase.h"
