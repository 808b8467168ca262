#pragma once
// The settings window's engines and display tabs, and the player window's
// model suggestion banner, built on the program's shared services. Each view
// owns its view model; the caller owns the view.
//
// Main (GUI) thread only.

#include "app/AppServices.h"

#include <QWidget>

namespace tessarine {

// The engines tab ("IA").
QWidget* makeEnginesTab(AppServices& services, QWidget* parent = nullptr);
// The display tab.
QWidget* makeDisplayTab(AppServices& services, QWidget* parent = nullptr);
// The banner for the companion link's current suggestion (required when no
// installed model understands the learner language); null when nothing is
// suggested or the model has no downloadable files. Build a new one when
// the suggestion changes.
QWidget* makeModelSuggestionBanner(AppServices& services, QWidget* parent = nullptr);

}  // namespace tessarine
