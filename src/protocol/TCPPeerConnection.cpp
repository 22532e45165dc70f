#include "TCPPeerConnection.h"
