#include "HostIdentity.h"
