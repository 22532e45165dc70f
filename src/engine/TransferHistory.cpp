#include "TransferHistory.h"
