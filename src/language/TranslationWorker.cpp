/*
 * A thin layer over SerialQueue: run() moves the job in, and destroying queue_ does the shutdown.
 */
#include "language/TranslationWorker.h"

namespace tessarine {

ThreadTranslationWorker::ThreadTranslationWorker() : queue_("translation", SerialQueue::Pending::drop) {}

ThreadTranslationWorker::~ThreadTranslationWorker() = default;

void ThreadTranslationWorker::run(Job job) { queue_.post(std::move(job)); }

}  // namespace tessarine
