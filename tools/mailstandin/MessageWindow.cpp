// message-standin: Mail's window of one message on a Linux desktop, for
// osascript-standin, which runs it when a script opens a message.
//
//   message-standin < MESSAGE_JSON
//
// MESSAGE_JSON, on standard input (at most inputLimit bytes), is the message
// as osascript-standin read it from the store: {"from", "to" (an array),
// "date" (ISO 8601, optional), "subject", "body"}. The window, titled with the
// subject, shows the sender, the recipients, the date and the subject, then
// the body, all as plain text: read-only, selectable, the body scrolled when
// long. Escape and Ctrl+W close it, as its close box does.
//
// Once the window is on screen, prints "shown" and a line feed, lets go of
// standard output, and stays until the window is closed; ends with status 0.
// Ends with status 3, printing nothing, where no desktop can show it: no
// display named in DISPLAY or WAYLAND_DISPLAY, or a Qt platform that draws
// nowhere (offscreen, minimal), as headless runs ask for. Status 2: the input
// is not such a message.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QFormLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "DesktopSession.hpp"

namespace {
namespace MessageWindow_cpp {

// What osascript-standin sends stays far below it.
constexpr size_t inputLimit = 4u << 20;
// The most characters of the body, and of each header, shown.
constexpr int bodyLimit = 200'000;
constexpr int headerLimit = 2'000;

struct Message {
    std::string from;
    std::vector<std::string> to;
    std::optional<std::string> date;
    std::string subject;
    std::string body;
};

std::optional<std::string> readInput() {
    std::string input;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return input;
        if (input.size() + size_t(n) > inputLimit) return std::nullopt;
        input.append(buffer, size_t(n));
    }
}

std::optional<Message> readMessage(const std::string& input) {
    const auto value = nlohmann::json::parse(input, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    Message message;
    for (auto [key, field] :
         {std::pair{"from", &message.from}, std::pair{"subject", &message.subject}, std::pair{"body", &message.body}}) {
        const auto found = value.find(key);
        if (found == value.end() || !found->is_string()) return std::nullopt;
        *field = found->get<std::string>();
    }
    const auto to = value.find("to");
    if (to == value.end() || !to->is_array()) return std::nullopt;
    for (const auto& address : *to) {
        if (!address.is_string()) return std::nullopt;
        message.to.push_back(address.get<std::string>());
    }
    if (const auto date = value.find("date"); date != value.end()) {
        if (!date->is_string()) return std::nullopt;
        message.date = date->get<std::string>();
    }
    return message;
}

QString text(const std::string& value, int limit) { return QString::fromStdString(value).left(limit); }

// The date as the person's locale writes a long date and time, in local time;
// a date that does not read as ISO 8601 is shown as it came.
QString dateText(const std::string& iso) {
    const QDateTime when = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODateWithMs);
    if (!when.isValid()) return text(iso, headerLimit);
    return QLocale().toString(when.toLocalTime(), QLocale::LongFormat);
}

QLabel* headerValue(const QString& value) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(value);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

void build(QWidget& window, const Message& message) {
    window.setWindowTitle(message.subject.empty() ? QStringLiteral("(no subject)") : text(message.subject, 300));
    auto* layout = new QVBoxLayout(&window);
    auto* headers = new QFormLayout;
    headers->setLabelAlignment(Qt::AlignRight);
    QStringList recipients;
    for (const auto& address : message.to) recipients << text(address, headerLimit);
    headers->addRow(QStringLiteral("From:"), headerValue(text(message.from, headerLimit)));
    headers->addRow(QStringLiteral("To:"), headerValue(recipients.join(QStringLiteral(", ")).left(headerLimit)));
    if (message.date) headers->addRow(QStringLiteral("Date:"), headerValue(dateText(*message.date)));
    headers->addRow(QStringLiteral("Subject:"), headerValue(text(message.subject, headerLimit)));
    layout->addLayout(headers);
    auto* body = new QPlainTextEdit;
    body->setPlainText(text(message.body, bodyLimit));
    body->setReadOnly(true);
    body->setTabChangesFocus(true);
    body->setMinimumSize(560, 360);
    layout->addWidget(body, 1);
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        auto* close = new QShortcut(keys, &window);
        QObject::connect(close, &QShortcut::activated, &window, &QWidget::close);
    }
    body->setFocus();
}

// Says the window is up, then lets go of standard output, so that the script
// that waits for the line is not held by this window's life.
void sayShown() {
    std::fputs("shown\n", stdout);
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 1);
        ::close(null);
    }
}

}  // namespace MessageWindow_cpp
}  // namespace

int main(int argc, char** argv) {
    const auto input = MessageWindow_cpp::readInput();
    const auto message = input ? MessageWindow_cpp::readMessage(*input) : std::nullopt;
    if (argc != 1 || !message) {
        std::fputs("usage: message-standin < MESSAGE_JSON\n", stderr);
        return 2;
    }
    if (!standin::desktop::prepare()) return 3;
    QApplication app(argc, argv);
    if (!standin::desktop::shows()) return 3;
    QWidget window;
    MessageWindow_cpp::build(window, *message);
    window.resize(640, 560);
    window.show();
    window.raise();
    window.activateWindow();
    QTimer::singleShot(0, &window, [] { MessageWindow_cpp::sayShown(); });
    return app.exec();
}
