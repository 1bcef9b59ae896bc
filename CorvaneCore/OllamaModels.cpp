#include "OllamaModels.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <future>
#include <mutex>

#include "Ollama.hpp"
#include "Platform/Machine.hpp"
#include "Text.hpp"

namespace corvane::Ollama {

// ---------------------------------------------------------------- records

double Model::billions() const {
    std::string digits;
    for (char c : parameterSize)
        if ((c >= '0' && c <= '9') || c == '.') digits += c;
    double value = 0;
    if (!digits.empty()) {
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size()) value = 0;
    }
    if (text::endsWith(text::uppercased(parameterSize), "M")) value /= 1000;
    return value;
}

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
    if (const json::Json* details = json::member(value, "details")) {
        json::requireObject(*details, "details");
        row.details = Details{json::optionalString(*details, "parameter_size")};
    }
    return row;
}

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
    return decode<Show>(body).capabilities.value_or(std::vector<std::string>{});
}

std::vector<Model> Client::localModels(CancelToken* cancel) const {
    Tags tags = decode<Tags>(get("api/tags", cancel));
    std::vector<TagRow> rows = onDisk(tags.models);

    // One description request per model, all at once; the models are collected
    // in the order their requests finish.
    std::mutex mutex;
    std::vector<Model> models;
    std::vector<std::future<void>> children;
    children.reserve(rows.size());
    for (const auto& row : rows) {
        children.push_back(std::async(std::launch::async, [this, &row, &mutex, &models, cancel] {
            std::vector<std::string> words;
            try {
                words = capabilities(row.name, cancel);
            } catch (...) {
                // A model whose description fails is still listed, without capabilities.
            }
            Model m;
            m.name = row.name;
            m.parameterSize = row.details ? row.details->parameterSize.value_or("") : "";
            m.sizeBytes = row.size.value_or(0);
            m.supportsTools = std::find(words.begin(), words.end(), "tools") != words.end();
            m.supportsThinking = std::find(words.begin(), words.end(), "thinking") != words.end();
            std::lock_guard lock(mutex);
            models.push_back(std::move(m));
        }));
    }
    for (auto& child : children) child.get();

    std::stable_sort(models.begin(), models.end(),
                     [](const Model& a, const Model& b) { return a.sizeBytes > b.sizeBytes; });
    return models;
}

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

}  // namespace

std::vector<Suggestion> suggestions(uint64_t memoryBytes, bool appleSilicon) {
    if (appleSilicon) {
        if (memoryBytes < 12 * GiB) return {entry("qwen3:4b"), entry("qwen3:1.7b")};
        if (memoryBytes < 48 * GiB) return {entry("qwen3:8b"), entry("qwen3:4b")};
        return {entry("qwen3.6:35b-mlx"), entry("qwen3:8b")};
    }
    if (memoryBytes < 12 * GiB) return {entry("qwen3:1.7b"), entry("qwen3:4b")};
    return {entry("qwen3:4b"), entry("qwen3:1.7b")};
}

std::vector<Suggestion> suggestions() {
    return suggestions(platform::physicalMemoryBytes(), platform::isAppleSilicon());
}

std::string recommendedModel(uint64_t memoryBytes, bool appleSilicon) {
    return suggestions(memoryBytes, appleSilicon).front().name;
}

std::string recommendedModel() { return suggestions().front().name; }

std::string approximateSize(std::string_view name) {
    for (const auto& s : catalogue())
        if (s.name == name) return s.size;
    return "a few GB";
}

std::string macSummary(uint64_t memoryBytes, bool appleSilicon) {
    auto gigabytes = static_cast<long long>(std::round(static_cast<double>(memoryBytes) / static_cast<double>(GiB)));
    return std::string(appleSilicon ? "Apple silicon, " : "Intel, ") + std::to_string(gigabytes) + " GB memory";
}

std::string macSummary() { return macSummary(platform::physicalMemoryBytes(), platform::isAppleSilicon()); }

const std::string& downloadPage() {
    static const std::string page = "https://ollama.com/download";
    return page;
}

}  // namespace corvane::Ollama
