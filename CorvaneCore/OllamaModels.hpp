#pragma once
// The models the local model server holds, the choice among them, and the
// built-in suggestions of models that suit this Mac.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Json.hpp"

namespace corvane::Ollama {

// One installed model with the two capabilities the system cares about.
struct Model {
    std::string name;           // the tag as the server lists it
    std::string parameterSize;  // the server's label ("8.2B"); empty when it gives none
    int64_t sizeBytes = 0;      // size on disk; 0 when the server gives none
    bool supportsTools = false;
    bool supportsThinking = false;

    const std::string& id() const { return name; }
    bool operator==(const Model&) const = default;

    // The parameter count in billions, read from parameterSize: its digits and
    // full stops as a decimal number (0 when that does not read), divided by
    // 1000 when the label ends in "M".
    double billions() const;

    // The field names are the keys; all five are required when reading.
    json::Json toJson() const;
    static Model fromJson(const json::Json& value);
};

// One row of the server's tag list.
struct TagRow {
    struct Details {
        std::optional<std::string> parameterSize;  // "parameter_size"
    };

    std::string name;
    std::optional<int64_t> size;
    std::optional<std::string> remoteModel;  // "remote_model"
    std::optional<Details> details;

    static TagRow fromJson(const json::Json& value);
};

// The reply of "api/tags".
struct Tags {
    std::vector<TagRow> models;
    static Tags fromJson(const json::Json& value);
};

// The reply of "api/show".
struct Show {
    std::optional<std::vector<std::string>> capabilities;
    static Show fromJson(const json::Json& value);
};

// Decodes a reply body as Tags or Show; throws Ollama::Failure (malformed)
// carrying the reader's description when it does not decode.
template <class Record>
Record decode(std::string_view body);

// The rows that stand for models stored on this Mac (not cloud entries), in order.
std::vector<TagRow> onDisk(const std::vector<TagRow>& rows);

// The preferred model when it is installed and calls tools; otherwise the first
// tool-capable model of at most 40 billion parameters, else the first
// tool-capable model; none when no model calls tools. Relies on the order given
// (largest first, as localModels returns them).
std::optional<Model> pick(const std::vector<Model>& models, const std::optional<std::string>& preferred);

// A model suggested for this Mac.
struct Suggestion {
    std::string name;    // the name to download
    std::string format;  // "GGUF" or "MLX"
    std::string size;    // approximate download size, for people

    const std::string& id() const { return name; }
    bool operator==(const Suggestion&) const = default;
};

// Two models that suit a Mac with this much memory and processor kind, best first.
std::vector<Suggestion> suggestions(uint64_t memoryBytes, bool appleSilicon);
// The same for this Mac.
std::vector<Suggestion> suggestions();
std::string recommendedModel(uint64_t memoryBytes, bool appleSilicon);
std::string recommendedModel();
// The download size of a catalogue model, or "a few GB".
std::string approximateSize(std::string_view name);
// "Apple silicon, 16 GB memory" or "Intel, 8 GB memory".
std::string macSummary(uint64_t memoryBytes, bool appleSilicon);
std::string macSummary();
// Where the person can download the local model server.
const std::string& downloadPage();
// The host name of that page: "ollama.com".
std::string downloadHost();

}  // namespace corvane::Ollama
