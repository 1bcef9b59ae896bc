/*
 * Shows an alert as a modal Qt message box, waits for the person's answer and gives back the index
 * of the chosen button in the alert's own list.
 */
#include "MessageBoxAlerts.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace corvane::app {

size_t MessageBoxAlerts::run(const Alert& alert) {
    QMessageBox box;
    box.setTextFormat(Qt::PlainText);
    switch (alert.style) {
        case Alert::Style::informational:
            box.setIcon(QMessageBox::Information);
            break;
        case Alert::Style::warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case Alert::Style::critical:
            box.setIcon(QMessageBox::Critical);
            break;
    }
    box.setText(QString::fromStdString(alert.messageText));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<QPushButton*> buttons;
    // An alert that names no buttons still gets one, OK, so that buttons.front() below has
    // something to return.
    auto labels = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    for (const auto& label : labels) {
        buttons.push_back(box.addButton(QString::fromStdString(label), QMessageBox::AcceptRole));
    }
    box.setDefaultButton(buttons.front());
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) return i;
    }
    // No button of the list was the clicked one: the answer is then that of the first button, the
    // default.
    return 0;
}

}  // namespace corvane::app
