// Placeholder until the probe is written.
#include "MCPStdioProbe.hpp"

namespace corvane::app {

std::string MCPStdioProbe::ProbeError::description() const { return payload_; }

int64_t MCPStdioProbe::runSync(const std::filesystem::path&, const Options&) {
    throw ProbeError::launchFailed("not built yet");
}

Task<int64_t> MCPStdioProbe::listAccountCount(Scheduler& scheduler, std::filesystem::path helper) {
    auto run = [helper] { return runSync(helper); };
    co_return co_await inBackground(scheduler, run);
}

}  // namespace corvane::app
