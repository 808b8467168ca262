#pragma once
// The serial queue moved to platform/SerialQueue.h; this header stays for
// the files that still include it here.
#include "platform/SerialQueue.h"
