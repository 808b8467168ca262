#pragma once
// The older name of platform/SerialQueue.h's queue, kept for the files that
// still use it: an unnamed serial queue that runs the tasks already posted
// when it is destroyed.
#include "platform/SerialQueue.h"

namespace tessarine {

class SerialWorker : public SerialQueue {
public:
    SerialWorker() : SerialQueue("serial worker") {}
};

}  // namespace tessarine
