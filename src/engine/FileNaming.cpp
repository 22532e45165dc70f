#include "FileNaming.h"
