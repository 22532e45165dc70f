#include "TransferRecord.h"
