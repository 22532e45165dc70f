#include "FakeDnssd.h"
