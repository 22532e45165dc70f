#include "FrameDecoder.h"
