#pragma once
// Modal alerts: the only place the app asks the person something outside its
// own views (the move to the Applications folder). On a Mac the system's
// alert; here a Qt message box.

#include <string>
#include <vector>

namespace corvane::app {

struct Alert {
    enum class Style { informational, warning, critical };
    Style style = Style::informational;
    std::string messageText;
    std::string informativeText;
    // Left to right as read; the first is the default button.
    std::vector<std::string> buttons;
};

class Alerts {
public:
    virtual ~Alerts() = default;
    // Shows the alert and returns the index of the button clicked (0 when it
    // was closed another way and has one button).
    virtual size_t run(const Alert& alert) = 0;
};

}  // namespace corvane::app
