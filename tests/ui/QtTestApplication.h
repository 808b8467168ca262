#pragma once
// The one QApplication of the widget tests, made before the first test
// runs (on the offscreen platform unless QT_QPA_PLATFORM says otherwise),
// with a fixed style and font so that screenshots look the same everywhere.

class QApplication;

namespace tessarine::uitest {

QApplication& application();
// Runs the Qt events that are waiting (posted calls, deferred deletes).
void processEvents();

}  // namespace tessarine::uitest
