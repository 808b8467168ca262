#pragma once
// The base of a view over a view model. The view model is plain C++: it
// holds the screen's state (texts, flags, values) as an observable value and
// offers the actions; the view draws that state and forwards input to the
// actions, and keeps no state of its own beyond its widgets.
//
// A view model offers `const State& state() const` and
// `Subscription observe(std::function<void(const State&)>)`. The view calls
// bind() once its widgets exist: render() runs at once and after every
// change, until the view is destroyed or retired (retireView).
//
// Main (GUI) thread only, like the view models it shows.

#include "platform/Observable.h"

#include <QWidget>

namespace tessarine::ui {

// What every view over a view model can be told, whatever its model.
class ObservingView : public QWidget {
public:
    using QWidget::QWidget;
    // Stops drawing the view model: a view being replaced must show nothing
    // that its (discarded) view model still reports.
    void unbind() { subscription_.reset(); }

protected:
    Subscription subscription_;
};

template <typename ViewModel>
class ViewModelView : public ObservingView {
public:
    using State = typename ViewModel::State;

    explicit ViewModelView(ViewModel& viewModel, QWidget* parent = nullptr)
        : ObservingView(parent), viewModel_(viewModel) {}

    ViewModel& viewModel() const { return viewModel_; }

protected:
    virtual void render(const State& state) = 0;

    void bind() {
        subscription_ = viewModel_.observe([this](const State& state) { render(state); });
        render(viewModel_.state());
    }

private:
    ViewModel& viewModel_;
};

// Retires a replaced view: it and the views inside it stop drawing their
// view models, its open alerts close without reporting, and it is hidden at
// once and deleted once the current event is done (its own button may be the
// caller).
void retireView(QWidget* view);

}  // namespace tessarine::ui
