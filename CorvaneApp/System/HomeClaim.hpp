#pragma once
// One app per home: the first start on a home holds it, and a later start
// hands over to that app, which shows its panel, and ends.
//
//   HomeClaim home(Config::directory());
//   switch (home.claim()) {                   // before the application object
//       case HomeClaim::Outcome::handedOver: return 0;   // the running app shows its panel
//       case HomeClaim::Outcome::unanswered: return 1;   // it holds the home and says nothing
//       case HomeClaim::Outcome::holds: break;           // this is the app
//   }
//   QApplication app(argc, argv);
//   home.serve([&] { showThePanel(); });      // later starts are answered from the event loop
//
// The home is held by a lock on a file in its settings folder ("app.lock",
// flock), which the system lets go when the process ends however it ends, so
// a crashed app leaves no lock; programs the app starts do not inherit it.
// The app that holds it listens on a local socket whose name comes from that
// folder's path (a digest of it, so any path gives a short, plain name), in
// the user's own runtime folder (XDG_RUNTIME_DIR), or else the temporary
// folder, open to the user alone; a start trusts only an answer from a
// process of its own user. A start that finds the lock held asks that
// socket to show the panel and waits for the answer; it needs no application
// object, no display and no file of the home beyond the lock. The app that
// holds the lock removes whatever socket a crashed app left under the name
// before it listens.
//
// Where the lock cannot be taken for want of a folder or a right, or the
// socket cannot listen, the app runs as it would alone and says why in the
// app's log.
//
// Main thread only; claim() blocks while it waits for the running app (at
// most its limit).

#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

class QLocalServer;

namespace corvane::app {

class HomeClaim : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        holds,       // this process is the home's app
        handedOver,  // the home's app shows its panel; this start ends
        unanswered,  // another app holds the home and did not answer in time
    };

    // The request a later start sends, and the answer it waits for.
    static constexpr const char* showRequest = "show\n";
    static constexpr const char* shownAnswer = "shown\n";

    // folder: the home's settings folder (made when missing).
    explicit HomeClaim(std::filesystem::path folder, QObject* parent = nullptr);
    ~HomeClaim() override;

    // Holds the home or hands over to the app that holds it. The app that
    // holds it may be starting still, or ending: claim() asks again until it
    // answers, or ends and leaves the home to this start, or limit passes.
    Outcome claim(std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Once the application object exists, in the process that holds the
    // home: listens for later starts and calls onShow for each one's request,
    // from the event loop.
    void serve(std::function<void()> onShow);

    // Lets go of the home for a new instance of the app that takes over as
    // this one ends (a relaunch, the move to Applications), and takes it back
    // when that instance could not be started. The process-wide claim, when
    // one was made: without one, nothing happens.
    static void letGoForNewInstance();
    static void takeBackAfterFailedStart();

    // The socket's path for a settings folder: the same for every spelling
    // of one folder, and a short name of letters and digits for any path.
    static QString socketName(const std::filesystem::path& folder);

private:
    // Takes the lock; false while another process holds it. Sets lockFault_
    // when no lock can be had at all.
    bool lock();
    // Asks the app that holds the home to show its panel; whether it said it
    // did before the deadline.
    bool askToShow(std::chrono::steady_clock::time_point deadline) const;
    void listen();
    void letGo();
    void answer();

    std::filesystem::path folder_;
    QString name_;
    int lock_ = -1;
    bool lockFault_ = false;
    bool serving_ = false;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onShow_;
};

}  // namespace corvane::app
