/*
 * Sets up the surroundings that tests need and reports what went on in them: scratch folders,
 * captured error output, latches and clocks that hold threads, files swapped under a reader,
 * counted reads, another user, a network of its own and loopback ports. Set-up that fails mostly
 * throws; a wait that runs out is recorded as a GoogleTest failure and the test goes on; where the
 * system may refuse, the reason comes back as text. GateClock holds its sleepers with a Latch, and
 * each Latch shares its state with the cancel callbacks it hands out. Several helpers change
 * something the whole process or thread shares, so they put it back or work in a child or thread
 * that ends.
 */
#include "TestSupport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "CancelToken.hpp"
#include "Generator.hpp"
#include "Json.hpp"

namespace corvane::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

// The base folder must exist. mkdtemp writes the name it chose over the X's in buf, so path_ is
// taken from buf only afterwards.
TempDir::TempDir(const std::filesystem::path& base) {
    std::string buf = (base / "corvane-test-XXXXXX").string();
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf;
}

TempDir::~TempDir() {
    // Errors land in ec, since an exception that leaves a destructor ends the program.
    std::error_code ec;
    // Give back permissions that a test took away so that everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // This has to come before the increment: that is when the iterator opens a folder to go
        // down into it, which a folder without permissions would refuse.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path memoryTempBase() {
    const std::filesystem::path shm = "/dev/shm";
    struct statfs fs {};
    // A folder of that name is not enough: it must be held in memory (tmpfs) and let this user
    // create entries, which takes both write and search permission.
    if (::statfs(shm.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access(shm.c_str(), W_OK | X_OK) == 0)
        return shm;
    return std::filesystem::temp_directory_path();
}

// Swaps descriptor 2 itself rather than a C++ stream, so output from C code and from child
// processes is caught too. The descriptor belongs to the whole process: what other threads write
// meanwhile also ends up in the result.
std::string captureStderr(const std::function<void()>& fn) {
    char name[] = "/tmp/corvane-stderr-XXXXXX";
    // A file, unlike a pipe, takes any amount of output without fn blocking for want of a reader.
    // It loses its name at once and vanishes with its last descriptor.
    int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(name);
    int saved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    try {
        // If fn throws, the real stderr is put back before the exception goes on; otherwise later
        // messages would vanish into the nameless file.
        fn();
    } catch (...) {
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        ::close(fd);
        throw;
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The duplicated descriptors share one file offset, which stands at the end after the writes,
    // so it goes back to the start before reading.
    std::string out;
    ::lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    // For an empty file this sets the fail bit of ss, as nothing was inserted; ss is therefore not
    // checked, and the result is an empty string.
    ss << f.rdbuf();
    return ss.str();
}

mode_t fileMode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100600 becomes 0600.
    // As stat follows links, a link gives the mode of its target.
    return st.st_mode & 07777;
}

void generateStoreDatedNow(const std::filesystem::path& home, int64_t messages, uint64_t seed, double fileFraction) {
    samplestore::GeneratorOptions options;
    options.home = home;
    options.messages = messages;
    options.seed = seed;
    options.now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    options.fileFraction = fileFraction;
    samplestore::generate(options);
}

// The predicate is asked before the clock, so it runs at least once even with a limit of 0, and
// once more after a sleep that crossed the deadline. It runs on the caller's thread, and one that
// blocks is not cut short.
bool holdsWithin(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool eventually(std::string_view what, const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    if (holdsWithin(predicate, limit)) return true;
    ADD_FAILURE() << "waited " << limit.count() << " ms for " << what;
    return false;
}

Latch::Latch(std::string what) : what_(std::move(what)), state_(std::make_shared<State>()) {}

// The flag changes under the mutex, so it cannot change between a waiter's look at it and its
// sleep, which would lose the notice.
void Latch::open() {
    {
        std::lock_guard lock(state_->mutex);
        state_->open = true;
    }
    state_->changed.notify_all();
}

bool Latch::isOpen() const {
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

bool Latch::wait(CancelToken* cancel, std::chrono::milliseconds limit) { return waitFor(cancel, limit); }

bool Latch::waitUntilOpened(CancelToken* cancel) { return waitFor(cancel, std::nullopt); }

// Without a limit this waits until the latch opens or the token is cancelled. The result tells
// only whether the latch is open: a cancelled wait gives false quietly, one that ran out gives
// false and a test failure.
bool Latch::waitFor(CancelToken* cancel, std::optional<std::chrono::milliseconds> limit) {
    size_t id = 0;
    if (cancel) {
        // Taking the lock before the notice means it cannot fall between the
        // waiter's look at the token and its sleep.
        id = cancel->onCancel([state = state_] {
            { std::lock_guard lock(state->mutex); }
            state->changed.notify_all();
        });
    }
    std::unique_lock lock(state_->mutex);
    const auto settles = [&] { return state_->open || (cancel && cancel->isCancelled()); };
    bool settled = true;
    if (limit)
        settled = state_->changed.wait_for(lock, *limit, settles);
    else
        state_->changed.wait(lock, settles);
    const bool opened = state_->open;
    // Unlocked before the callback is removed: if the removal waits for a running callback, that
    // callback must be able to get the mutex.
    lock.unlock();
    if (cancel) cancel->removeCallback(id);
    // settled can turn false only in the branch with a limit, so limit has a value here.
    if (!settled) ADD_FAILURE() << "waited " << limit->count() << " ms for " << what_;
    return opened;
}

// Holds the sleeper at the gate, then lets ManualClock do the sleep. With Holds::otherThreads the
// thread that made the clock passes straight through, so a test cannot lock itself out.
bool GateClock::sleepFor(std::chrono::nanoseconds d, CancelToken* cancel) {
    if (holds_ == Holds::otherThreads && std::this_thread::get_id() == maker_) return ManualClock::sleepFor(d, cancel);
    {
        std::lock_guard lock(mutex_);
        // Noted before the wait, so a test can see through requested() that a thread has come to
        // the gate while it is still held there.
        requested_.push_back(d);
    }
    // A gate held by the test waits without limit, so the test must open it or cancel; the other
    // kind fails the test when the latch's default limit runs out.
    if (hold_ == Hold::byTheTest)
        gate_.waitUntilOpened(cancel);
    else
        gate_.wait(cancel);
    return ManualClock::sleepFor(d, cancel);
}

std::vector<std::chrono::nanoseconds> GateClock::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

// Pairs a description with a function that makes such a file at a given path. Nothing may exist at
// the path yet, since mkfifo and create_symlink refuse a name that is taken.
std::vector<UnreadableFile> unreadableFiles() {
    namespace fs = std::filesystem;
    // A depth of 2 gives "[[]]". The functions below hold copies of this lambda because they are
    // called after this function has returned.
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    return {
        {"text that is not JSON", [](const fs::path& at) { writeFile(at, "{\"hiddenAddresses\": [\"ann@"); }},
        {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
        {"an array nested 2,000,000 deep", [nested](const fs::path& at) { writeFile(at, nested(2'000'000)); }},
        {"an array nested one level too deep",
         [nested](const fs::path& at) { writeFile(at, nested(json::maxDepth + 1)); }},
        {"a link that leads nowhere",
         [](const fs::path& at) { fs::create_symlink(at.parent_path() / "gone.json", at); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
        {"JSON that is an array", [](const fs::path& at) { writeFile(at, "[]"); }},
        {"JSON that is a number", [](const fs::path& at) { writeFile(at, "5"); }},
    };
}

// Opening the write end lets go a reader that is stuck opening the pipe, and closing it gives that
// reader an end of file. With no reader, O_NONBLOCK makes the open fail at once instead of
// waiting.
void releasePipe(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

// Puts the files at one path in turn, on a thread of its own, until destroyed or until a step
// fails. The list must not be empty, and the files must lie on the same file system as the path,
// as hard links cannot cross file systems.
RenamedInTurn::RenamedInTurn(std::filesystem::path at, std::vector<std::filesystem::path> files,
                             std::chrono::microseconds pause) {
    thread_ = std::thread([this, at = std::move(at), files = std::move(files), pause] {
        const std::filesystem::path next = at.string() + ".next";
        for (size_t i = 0;; i = (i + 1) % files.size()) {
            std::error_code ec;
            // Clears a leftover link, which would make create_hard_link fail. With a single file
            // there is one each turn: rename does nothing when both names already lead to the same
            // file.
            std::filesystem::remove(next, ec);
            std::filesystem::create_hard_link(files[i], next, ec);
            // The rename replaces the old entry in one step, so a reader finds either the old file
            // or the new one, never a missing or half-written one.
            if (!ec) std::filesystem::rename(next, at, ec);
            {
                std::lock_guard lock(mutex_);
                if (ec)
                    failed_ = "could not put " + files[i].string() + " in place: " + ec.message();
                else
                    ++renames_;
            }
            renamed_.notify_all();
            if (ec) return;
            std::unique_lock lock(mutex_);
            // The pause is a wait on the condition, so the destructor need not sit it out.
            if (renamed_.wait_for(lock, pause, [this] { return stop_; })) return;
        }
    });
}

std::optional<std::string> RenamedInTurn::waitForRenames(uint64_t count) {
    std::unique_lock lock(mutex_);
    // Counts from now: with 7 renames done and a count of 2, it waits for the ninth. A rename is
    // counted just after it happens, so the first one counted may have taken place before this
    // call.
    const uint64_t until = renames_ + count;
    renamed_.wait(lock, [&] { return renames_ >= until || failed_; });
    return renames_ >= until ? std::nullopt : failed_;
}

RenamedInTurn::~RenamedInTurn() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    renamed_.notify_all();
    thread_.join();
}

FileReads::FileReads(const std::filesystem::path& path) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Watches the file that the path names now, and a link itself rather than its target; a file
    // later renamed into its place is not watched.
    if (fd_ < 0 || ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS | IN_DONT_FOLLOW) < 0)
        ADD_FAILURE() << "cannot watch " << path << ": " << std::strerror(errno);
}

FileReads::~FileReads() {
    if (fd_ >= 0) ::close(fd_);
}

// Counts the opens that were followed by a read, not the single reads: open, read, read, open,
// read gives 2. The descriptor does not block, so the loop ends once the waiting events are used
// up, and the totals carry over to the next call.
int FileReads::count() {
    // The system folds an event into the one before it when they are alike
    // and unread, but never across an open: the reads are told apart by the
    // opens between them.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW) ADD_FAILURE() << "too many events to count the reads by";
            if (event->mask & IN_OPEN) readSinceOpen_ = false;
            if ((event->mask & IN_ACCESS) && !std::exchange(readSinceOpen_, true)) ++reads_;
            // Events vary in length: each is the fixed head plus len bytes of name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return reads_;
}

// Waits until the file system's clock is past the file's last status change by more than age. If
// that change is stamped 10.0 s and age is 2 s, the first stamp later than 12.0 s ends the wait. A
// failed assertion only returns from here, so the caller runs on.
void waitUntilChangedLongAgo(const std::filesystem::path& path, std::chrono::nanoseconds age) {
    const auto stamped = [](const struct stat& st) {
        return std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec);
    };
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    const auto until = stamped(st) + age;
    // A file of its own beside it, stamped again and again, tells the file
    // system's time.
    std::string name = (path.parent_path() / ".clock-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
    ::unlink(name.c_str());
    bool told = true;
    while ((told = ::futimens(fd, nullptr) == 0 && ::fstat(fd, &st) == 0) && stamped(st) <= until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Kept before close, which may overwrite errno.
    const int failed = errno;
    ::close(fd);
    ASSERT_TRUE(told) << "cannot stamp a file beside " << path << ": " << std::strerror(failed);
}

// Runs fn in a forked child under another user id and brings its text back through a pipe. What fn
// changes in memory stays in the child. Without the rights to switch user, fn is not run and the
// text is "no other user".
std::string saidByAnotherUser(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string said = "no other user";
        constexpr uid_t nobody = 65534;
        // The user id goes last: once it is given up, the process may no longer change its groups.
        if (::setgroups(0, nullptr) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
            ::setresuid(nobody, nobody, nobody) == 0)
            said = fn();
        // The child then leaves by _exit, so that it neither runs the test program's exit handlers
        // nor writes out its copy of buffered output.
        const ssize_t written = ::write(fds[1], said.data(), said.size());
        ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string said;
    char buffer[512];
    // Reads to the end before waiting for the child: a text larger than the pipe holds would block
    // the child's write, and both would wait for ever. The end comes only because the parent has
    // closed its own write end.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return said;
}

// Returns nothing when fn ran, or the reason why the network could not be had, in which case fn
// did not run. The work is done on a thread of its own so that the caller stays in its own
// network.
std::optional<std::string> inPrivateNetwork(const std::function<void()>& fn) {
    std::optional<std::string> refused;
    std::exception_ptr thrown;
    std::thread inside([&] {
        // A namespace belongs to the thread that made it, and to what it starts.
        if (::unshare(CLONE_NEWNET) != 0) {
            refused = std::string("no network of its own: ") + std::strerror(errno);
            return;
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                        (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
        const int error = errno;
        if (fd >= 0) ::close(fd);
        if (!up) {
            refused = std::string("no loopback in a network of its own: ") + std::strerror(error);
            return;
        }
        try {
            fn();
        } catch (...) {
            // An exception that left the thread would end the program, so it is carried over and
            // thrown again after the join.
            thrown = std::current_exception();
        }
    });
    inside.join();
    if (thrown) std::rethrow_exception(thrown);
    return refused;
}

// The order decides: a result marked as timed out is told as that even if it is marked as signaled
// too. For a signal, status holds its number, so 9 gives "ended by signal 9 (Killed)".
std::string howItEnded(const Process::Result& result) {
    if (result.timedOut) return "ended at its time-out";
    if (result.cancelled) return "ended as cancelled";
    if (result.signaled)
        return "ended by signal " + std::to_string(result.status) + " (" + ::strsignal(result.status) + ")";
    return "exited with status " + std::to_string(result.status);
}

std::set<pid_t> childrenOf(pid_t parent) {
    std::set<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and this read; it is then passed over.
        if (!std::getline(stat, line)) continue;
        // pid (command) state parent ...; the command may hold spaces.
        const size_t close = line.rfind(')');
        // The last bracket is the one to look for, as the command may hold brackets too: in "12
        // (a) b) S 7" what follows it gives state S and parent 7.
        char state = 0;
        int parentOfEntry = 0;
        if (close != std::string::npos &&
            std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parentOfEntry) == 2 && parentOfEntry == parent) {
            children.insert(std::stoi(name));
        }
    }
    return children;
}

std::filesystem::path binDir() {
    // The environment wins over the path built in, and a variable that is set but empty still
    // counts as set.
    if (const char* dir = std::getenv("CORVANE_BIN_DIR")) return dir;
    return CORVANE_BIN_DIR;
}

std::filesystem::path sourceDir() {
    if (const char* dir = std::getenv("CORVANE_SOURCE_DIR")) return dir;
    return CORVANE_SOURCE_DIR;
}

// The port is given back before the return, so it was free only at that moment; ClosedPort keeps
// hold of its port instead.
uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("no socket for a free port");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t length = sizeof addr;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
    ::close(fd);
    if (!bound) throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(addr.sin_port);
}

// Binds a port but does not listen on it: connections are refused, while the bound socket keeps
// the system from handing the port to others.
ClosedPort::ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("no socket for a closed port");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t length = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        ::close(fd_);
        // The destructor does not run for a constructor that throws, so the socket is closed here
        // first.
        throw std::runtime_error("no port to hold on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

std::string ClosedPort::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace corvane::testing
