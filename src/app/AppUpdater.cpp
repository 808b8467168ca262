/*
 * Answers a requested check with one log line, leaving the observable untouched.
 */
#include "app/AppUpdater.h"

namespace tessarine {

AppUpdater::AppUpdater(Log& log) : log_(log) {}

void AppUpdater::checkForUpdates() { log_.line(kNoUpdaterLine); }

}  // namespace tessarine
