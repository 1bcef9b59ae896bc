#pragma once
// Fixtures for the local model server's installer: signing keys, a small
// Ollama application bundle, disk images (tar archives, as the hdiutil
// stand-in reads them) and a child-process handle that tests control.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "BackgroundProcess.hpp"

namespace corvane::testing {

// A fresh Ed25519 key pair, in PEM.
struct SigningKey {
    std::string privatePEM;
    std::string publicPEM;
    static SigningKey generate();
};

// Lays out an Ollama.app at app whose server executable (Contents/Resources/ollama)
// is a copy of serverProgram (or a small script when empty), with an
// Info.plist and a framework link, and returns the executable's path.
std::filesystem::path makeOllamaApp(const std::filesystem::path& app, const std::filesystem::path& serverProgram = {});

// Packs the contents of folder into a disk image at image; returns its bytes.
std::string makeDiskImage(const std::filesystem::path& folder, const std::filesystem::path& image);

// A child-process handle whose life the test decides.
class FakeProcess : public RunningProcess {
public:
    std::atomic<bool> running{true};
    std::atomic<int> terminations{0};
    // Whether a termination request ends it.
    bool endsOnTerminate = true;

    bool isRunning() const override { return running.load(); }
    void terminate() override {
        ++terminations;
        if (endsOnTerminate) running = false;
    }
    bool waitForExit(std::chrono::milliseconds) const override { return !running.load(); }
    void kill() override { running = false; }
};

}  // namespace corvane::testing
