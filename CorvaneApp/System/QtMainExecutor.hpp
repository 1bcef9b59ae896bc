#pragma once
// The core's main executor as the app runs it: jobs posted from any thread run
// in the Qt event loop of the main thread, one at a time, in order.

#include <memory>

#include "MainExecutor.hpp"

namespace corvane::app {

// Created on the main thread, after the application object.
std::shared_ptr<MainExecutor> makeQtMainExecutor();

}  // namespace corvane::app
