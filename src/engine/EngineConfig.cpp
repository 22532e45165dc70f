#include "EngineConfig.h"
