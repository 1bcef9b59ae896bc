/*
 * Turns the local model server's JSON replies into the list of models on this machine, and chooses
 * a model to use or to suggest from it. A listing goes from the tag list through the filter for
 * cloud entries to one description request per remaining row, spread over a few threads, and ends
 * as models sorted by size on disk, largest first. The choice among installed models relies on
 * that order. Suggestions for a machine come instead from a small fixed catalogue, selected by
 * memory size and processor kind.
 */
#include "OllamaModels.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "Mutex.hpp"
#include "Ollama.hpp"
#include "Platform/Machine.hpp"
#include "Text.hpp"

namespace corvane::Ollama {

// ---------------------------------------------------------------- records

double Model::billions() const {
    // Keeps only digits and the point, so "8.0B" is read as 8 and "567M" as 567, which the M rule
    // below turns into 0.567.
    std::string digits;
    for (char c : parameterSize)
        if ((c >= '0' && c <= '9') || c == '.') digits += c;
    double value = 0;
    if (!digits.empty()) {
        // The whole string must parse: "1.2.3" stops at the second point and counts as 0, as does
        // a size without digits. pick treats such an unknown size as small enough.
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size()) value = 0;
    }
    if (text::endsWith(text::uppercased(parameterSize), "M")) value /= 1000;
    return value;
}

// The five keys must stay the same as those fromJson asks for, or stored models can no longer be
// read back.
json::Json Model::toJson() const {
    return {{"name", name},
            {"parameterSize", parameterSize},
            {"sizeBytes", sizeBytes},
            {"supportsTools", supportsTools},
            {"supportsThinking", supportsThinking}};
}

Model Model::fromJson(const json::Json& value) {
    json::requireObject(value, "model");
    Model m;
    m.name = json::requireString(value, "name");
    m.parameterSize = json::requireString(value, "parameterSize");
    m.sizeBytes = json::requireInt(value, "sizeBytes");
    m.supportsTools = json::requireBool(value, "supportsTools");
    m.supportsThinking = json::requireBool(value, "supportsThinking");
    return m;
}

TagRow TagRow::fromJson(const json::Json& value) {
    json::requireObject(value, "model row");
    TagRow row;
    row.name = json::requireString(value, "name");
    row.size = json::optionalInt(value, "size");
    row.remoteModel = json::optionalString(value, "remote_model");
    // Details are optional. A row without them still gets listed, with an empty parameter size.
    if (const json::Json* details = json::member(value, "details")) {
        json::requireObject(*details, "details");
        row.details = Details{json::optionalString(*details, "parameter_size")};
    }
    return row;
}

// One row that fails to decode fails the whole list, since nothing is caught here. An empty array
// is valid and gives an empty list.
Tags Tags::fromJson(const json::Json& value) {
    json::requireObject(value, "tag list");
    const json::Json* models = json::member(value, "models");
    if (!models) throw json::DecodeError("missing key models");
    if (!models->is_array()) throw json::DecodeError("models is not an array");
    Tags tags;
    for (const auto& row : *models) tags.models.push_back(TagRow::fromJson(row));
    return tags;
}

Show Show::fromJson(const json::Json& value) {
    json::requireObject(value, "model description");
    return Show{json::optionalStringArray(value, "capabilities")};
}

// ---------------------------------------------------------------- installed models

std::vector<TagRow> onDisk(const std::vector<TagRow>& rows) {
    // A row is dropped on any one of three signs: a name ending in ":cloud", a name containing
    // "-cloud" such as "x:120b-cloud", or a non-empty remote model. Names are compared in lower
    // case, and the order of the kept rows is unchanged.
    std::vector<TagRow> kept;
    for (const auto& row : rows) {
        std::string lower = text::lowercased(row.name);
        if (text::endsWith(lower, ":cloud")) continue;
        if (text::contains(lower, "-cloud")) continue;
        if (row.remoteModel && !row.remoteModel->empty()) continue;
        kept.push_back(row);
    }
    return kept;
}

std::vector<std::string> Client::capabilities(const std::string& name, CancelToken* cancel) const {
    std::string body = post("api/show", {{"model", name}}, cancel);
    // A reply without a capabilities list counts as no capabilities, whereas a failed request or
    // an undecodable reply throws to the caller.
    return decode<Show>(body).capabilities.value_or(std::vector<std::string>{});
}

std::vector<Model> Client::localModels(CancelToken* cancel) const {
    Tags tags = decode<Tags>(get("api/tags", cancel));
    std::vector<TagRow> rows = onDisk(tags.models);

    // A few description requests at a time, the models collected in the order
    // their requests finish. However many models the list names, the threads and
    // connections stay few and the whole listing ends within one post time-out:
    // when it passes, the requests still running are stopped and every model not
    // yet described is listed without capabilities.
    struct Shared {
        Mutex mutex;
        std::condition_variable_any changed;
        std::vector<Model> described;
        // Neighbouring elements of a vector<bool> can share a byte, so even writes to different
        // rows need the mutex.
        std::vector<bool> done;
        size_t next GUARDED_BY(mutex) = 0;
        size_t running GUARDED_BY(mutex) = 0;
    } shared;
    shared.done.assign(rows.size(), false);
    // Both the caller's cancellation and the deadline below end in this one token, so the workers
    // have a single thing to watch.
    CancelToken stop;
    size_t relay = 0;
    if (cancel) relay = cancel->onCancel([&stop] { stop.cancel(); });

    auto modelOf = [](const TagRow& row, const std::vector<std::string>& words) {
        Model m;
        m.name = row.name;
        m.parameterSize = row.details ? row.details->parameterSize.value_or("") : "";
        m.sizeBytes = row.size.value_or(0);
        m.supportsTools = std::find(words.begin(), words.end(), "tools") != words.end();
        m.supportsThinking = std::find(words.begin(), words.end(), "thinking") != words.end();
        return m;
    };
    // Each worker claims the next unclaimed row under the mutex, asks for its description with the
    // mutex released, then stores the result under it again. Holding the mutex during the request
    // would make the workers run one at a time.
    auto describe = [&] {
        for (;;) {
            size_t i;
            {
                MutexLock lock(shared.mutex);
                if (shared.next >= rows.size() || stop.isCancelled()) break;
                i = shared.next++;
            }
            std::vector<std::string> words;
            try {
                words = capabilities(rows[i].name, &stop);
            } catch (...) {
                // A model whose description fails is still listed, without capabilities.
            }
            MutexLock lock(shared.mutex);
            // A description that came back stopped counts as not described.
            if (stop.isCancelled()) break;
            shared.described.push_back(modelOf(rows[i], words));
            shared.done[i] = true;
        }
        // Both breaks leave the scope of their own lock first, so the mutex can be taken again
        // here. The count must drop on every way out, because the waiting thread looks for zero.
        MutexLock lock(shared.mutex);
        --shared.running;
        shared.changed.notify_all();
    };

    std::vector<std::thread> workers;
    // A limit of 0 still gives one worker, and there are never more workers than rows: a limit of
    // 4 gives 4 threads for 10 rows, 2 for 2 rows and none for an empty list.
    const size_t count = std::min(std::max<size_t>(limits_.describedAtOnce, 1), rows.size());
    for (size_t w = 0; w < count; ++w) {
        {
            MutexLock lock(shared.mutex);
            // Counted before the thread starts; otherwise the wait below could see zero while a
            // worker has yet to begin.
            ++shared.running;
        }
        try {
            workers.emplace_back(describe);
        } catch (const std::system_error&) {
            MutexLock lock(shared.mutex);
            // Takes back the count of the thread that did not start, which would otherwise keep
            // the wait going until the deadline.
            --shared.running;
            break;  // the ones started do the rest
        }
    }
    if (workers.empty() && !rows.empty()) {
        // Not even one thread to be had: the descriptions run here, one after another.
        {
            MutexLock lock(shared.mutex);
            ++shared.running;
        }
        describe();
    }
    {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeouts_.post);
        MutexLock lock(shared.mutex);
        if (!shared.changed.wait_until(lock, deadline, [&]() REQUIRES(shared.mutex) { return shared.running == 0; })) {
            // Workers need the mutex to finish, so it is released before they are told to stop.
            lock.unlock();
            stop.cancel();
        }
    }
    // The workers hold references to locals of this function, so all must have ended before it
    // returns. After the joins the results can be read without the mutex.
    for (auto& worker : workers) worker.join();
    // The callback refers to the local stop token and must be gone before that token is destroyed.
    if (cancel && relay != 0) cancel->removeCallback(relay);

    std::vector<Model> models = std::move(shared.described);
    for (size_t i = 0; i < rows.size(); ++i)
        if (!shared.done[i]) models.push_back(modelOf(rows[i], {}));
    // Rows without a size count as 0 and come last. Models of equal size keep their collected
    // order, which can differ between calls.
    std::stable_sort(models.begin(), models.end(),
                     [](const Model& a, const Model& b) { return a.sizeBytes > b.sizeBytes; });
    return models;
}

// The preferred model wins whatever its size, but only if it is installed and supports tools.
// Otherwise the first tool-capable model of at most 40 billion parameters is taken: from 70B, 32B
// and 8B in that order, the 32B one. If all are larger, the first capable one is returned, and
// none if no model supports tools.
std::optional<Model> pick(const std::vector<Model>& models, const std::optional<std::string>& preferred) {
    if (preferred && !models.empty()) {
        for (const auto& m : models)
            if (m.name == *preferred && m.supportsTools) return m;
    }
    std::vector<const Model*> capable;
    for (const auto& m : models)
        if (m.supportsTools) capable.push_back(&m);
    if (capable.empty()) return std::nullopt;
    for (const Model* m : capable)
        if (m->billions() <= 40) return *m;
    return *capable.front();
}

// ---------------------------------------------------------------- suggestions

namespace {
namespace OllamaModels_cpp {

constexpr uint64_t GiB = 1'073'741'824;

const std::vector<Suggestion>& catalogue() {
    static const std::vector<Suggestion> entries = {
        {"qwen3.6:35b-mlx", "MLX", "23.6 GB"},
        {"qwen3:8b", "GGUF", "5.2 GB"},
        {"qwen3:4b", "GGUF", "2.5 GB"},
        {"qwen3:1.7b", "GGUF", "1.4 GB"},
    };
    return entries;
}

const Suggestion& entry(std::string_view name) {
    for (const auto& s : catalogue())
        if (s.name == name) return s;
    return catalogue().front();  // every name below is in the catalogue
}

}  // namespace OllamaModels_cpp
}  // namespace

// The first entry is the recommended one. The limits are exclusive: with Apple silicon, 8 GiB puts
// qwen3:4b first, 16 GiB qwen3:8b, and exactly 48 GiB already the MLX model. Without it, 16 GiB
// leads with qwen3:4b and 8 GiB with qwen3:1.7b.
std::vector<Suggestion> suggestions(uint64_t memoryBytes, bool appleSilicon) {
    if (appleSilicon) {
        if (memoryBytes < 12 * OllamaModels_cpp::GiB)
            return {OllamaModels_cpp::entry("qwen3:4b"), OllamaModels_cpp::entry("qwen3:1.7b")};
        if (memoryBytes < 48 * OllamaModels_cpp::GiB)
            return {OllamaModels_cpp::entry("qwen3:8b"), OllamaModels_cpp::entry("qwen3:4b")};
        return {OllamaModels_cpp::entry("qwen3.6:35b-mlx"), OllamaModels_cpp::entry("qwen3:8b")};
    }
    if (memoryBytes < 12 * OllamaModels_cpp::GiB)
        return {OllamaModels_cpp::entry("qwen3:1.7b"), OllamaModels_cpp::entry("qwen3:4b")};
    return {OllamaModels_cpp::entry("qwen3:4b"), OllamaModels_cpp::entry("qwen3:1.7b")};
}

std::vector<Suggestion> suggestions() {
    return suggestions(platform::physicalMemoryBytes(), platform::isAppleSilicon());
}

std::string recommendedModel(uint64_t memoryBytes, bool appleSilicon) {
    return suggestions(memoryBytes, appleSilicon).front().name;
}

std::string recommendedModel() { return suggestions().front().name; }

std::string approximateSize(std::string_view name) {
    for (const auto& s : OllamaModels_cpp::catalogue())
        if (s.name == name) return s.size;
    // Names must match the catalogue exactly, tag included; any other gets this vague size.
    return "a few GB";
}

std::string macSummary(uint64_t memoryBytes, bool appleSilicon) {
    // Rounds to whole GiB, so 17179869184 bytes reads as "16 GB memory".
    auto gigabytes = static_cast<long long>(
        std::round(static_cast<double>(memoryBytes) / static_cast<double>(OllamaModels_cpp::GiB)));
    return std::string(appleSilicon ? "Apple silicon, " : "Intel, ") + std::to_string(gigabytes) + " GB memory";
}

std::string macSummary() { return macSummary(platform::physicalMemoryBytes(), platform::isAppleSilicon()); }

const std::string& downloadPage() {
    static const std::string page = "https://ollama.com/download";
    return page;
}

std::string downloadHost() {
    const std::string& page = downloadPage();
    size_t start = page.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    const size_t end = page.find('/', start);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace corvane::Ollama
