#pragma once
// Alerts as Qt message boxes. Every text is shown as plain text.

#include "Alerts.hpp"

namespace corvane::app {

class MessageBoxAlerts final : public Alerts {
public:
    size_t run(const Alert& alert) override;
};

}  // namespace corvane::app
