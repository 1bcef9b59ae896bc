// dialog-standin: shows System Events' "display dialog" on a Linux desktop, for
// osascript-standin, which runs it when no control file answers the dialog.
//
//   dialog-standin DIALOG_JSON
//
// DIALOG_JSON is the dialog as osascript-standin read it from the script:
// {"text", "title", "buttons", "defaultButton", "cancelButton",
// "givingUpAfter"}. The window shows the title, a caution icon, the text as
// plain text (scrolled when long, selectable), and the buttons in the
// script's order at the bottom right. Return presses the default button;
// Escape and the window's close box press the cancel button (without one they
// do nothing); after givingUpAfter seconds the dialog gives up.
//
// Prints the name of the button pressed, or "giveup", and a line feed, and
// ends with status 0. Ends with status 3, printing nothing, where no desktop
// can show it: no display named in DISPLAY or WAYLAND_DISPLAY, one that
// cannot be reached, or a Qt platform that draws nowhere (offscreen,
// minimal), as headless runs ask for. Status 2: DIALOG_JSON is not such a
// dialog. Status 4, printing nothing: whoever reads the answer went away
// while the dialog was open (the reading end of standard output closed), and
// the dialog went with them.

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "DesktopSession.hpp"
#include "ScriptMatcher.hpp"

namespace {
namespace DesktopDialog_cpp {

// The most characters of the text shown: the send dialog's own text stays far
// below it.
constexpr int textLimit = 100'000;
// How often the dialog looks whether whoever reads its answer is still there.
constexpr std::chrono::milliseconds requesterLook{100};

// Whether the reading end of standard output has closed.
bool requesterGone() {
    pollfd out{STDOUT_FILENO, 0, 0};
    return ::poll(&out, 1, 0) > 0 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

std::optional<standin::DialogCommand> readCommand(const char* argument) {
    const auto value = nlohmann::json::parse(argument, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    standin::DialogCommand command;
    auto text = [&](const char* key, bool required) -> std::optional<std::string> {
        const auto found = value.find(key);
        if (found == value.end()) return required ? std::nullopt : std::optional<std::string>{};
        if (!found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    auto body = text("text", true);
    auto title = text("title", true);
    if (!body || !title) return std::nullopt;
    command.text = *body;
    command.title = *title;
    const auto buttons = value.find("buttons");
    if (buttons == value.end() || !buttons->is_array() || buttons->empty()) return std::nullopt;
    for (const auto& button : *buttons) {
        if (!button.is_string()) return std::nullopt;
        command.buttons.push_back(button.get<std::string>());
    }
    for (auto [key, field] :
         {std::pair{"defaultButton", &command.defaultButton}, std::pair{"cancelButton", &command.cancelButton}}) {
        const auto found = value.find(key);
        if (found == value.end()) continue;
        if (!found->is_string()) return std::nullopt;
        *field = found->get<std::string>();
    }
    if (const auto giveUp = value.find("givingUpAfter"); giveUp != value.end()) {
        if (!giveUp->is_number_integer()) return std::nullopt;
        command.givingUpAfter = giveUp->get<int64_t>();
    }
    return command;
}

// Escape and the close box press the cancel button, as they end the Mac's
// dialog; a dialog without one stays open.
class SendDialog : public QDialog {
public:
    explicit SendDialog(std::optional<std::string> cancelButton) : cancelButton_(std::move(cancelButton)) {}

    std::string answer;
    bool abandoned = false;

    void press(const std::string& button) {
        answer = button;
        done(button == cancelButton_ ? QDialog::Rejected : QDialog::Accepted);
    }

    void reject() override {
        if (cancelButton_) press(*cancelButton_);
    }

private:
    std::optional<std::string> cancelButton_;
};

// The button pressed, "giveup", or none when the requester went away.
std::optional<std::string> ask(const standin::DialogCommand& command) {
    SendDialog dialog(command.cancelButton);
    dialog.setWindowTitle(QString::fromStdString(command.title));
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(&dialog);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(dialog.style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon);
    auto* text = new QPlainTextEdit;
    text->setPlainText(QString::fromStdString(command.text).left(textLimit));
    text->setReadOnly(true);
    text->setTabChangesFocus(true);
    text->setFocusPolicy(Qt::ClickFocus);
    text->setMinimumSize(460, 260);
    row->addWidget(text, 1);
    layout->addLayout(row, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* first = nullptr;
    for (const auto& name : command.buttons) {
        auto* button = new QPushButton(QString::fromStdString(name));
        const bool isDefault = command.defaultButton == name;
        button->setAutoDefault(isDefault);
        button->setDefault(isDefault);
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, name] { dialog.press(name); });
        buttons->addWidget(button);
        if (isDefault || !first) first = button;
    }
    layout->addLayout(buttons);
    if (first) first->setFocus();

    if (command.givingUpAfter && *command.givingUpAfter > 0) {
        QTimer::singleShot(std::chrono::seconds(*command.givingUpAfter), &dialog, [&dialog] {
            dialog.answer = "giveup";
            dialog.done(QDialog::Rejected);
        });
    }
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &dialog, [&dialog] {
        if (!requesterGone()) return;
        dialog.abandoned = true;
        dialog.done(QDialog::Rejected);
    });
    watch.start(requesterLook);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    dialog.exec();
    if (dialog.abandoned) return std::nullopt;
    return dialog.answer.empty() ? "giveup" : dialog.answer;
}

}  // namespace DesktopDialog_cpp
}  // namespace

int main(int argc, char** argv) {
    const auto command = argc == 2 ? DesktopDialog_cpp::readCommand(argv[1]) : std::nullopt;
    if (!command) {
        std::fputs("usage: dialog-standin DIALOG_JSON\n", stderr);
        return 2;
    }
    if (!standin::desktop::prepare()) return 3;
    QApplication app(argc, argv);
    if (!standin::desktop::shows()) return 3;
    const auto answer = DesktopDialog_cpp::ask(*command);
    if (!answer) return 4;
    const std::string line = *answer + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
}
