#include "ControlMessage.h"
