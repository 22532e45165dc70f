#include "TransferManager.h"
