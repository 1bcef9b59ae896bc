#pragma once
// The records of a conversation with the local model server, in the server's
// own chat format (snake-case keys where the server uses them).

#include <optional>
#include <string>
#include <vector>

#include "JSONValue.hpp"
#include "Json.hpp"

namespace corvane::Ollama {

// One call the model asks for.
struct ToolCall {
    struct Function {
        std::string name;
        JSONValue arguments;  // whatever the model sent, normally an object

        Function(std::string name = {}, JSONValue arguments = {});
        bool operator==(const Function&) const = default;
    };

    Function function;

    explicit ToolCall(Function function = {});
    bool operator==(const ToolCall&) const = default;

    // {"function": {"name": ..., "arguments": ...}}
    json::Json toJson() const;
    // "function", "name" and "arguments" are required (arguments may be null);
    // throws json::DecodeError.
    static ToolCall fromJson(const json::Json& value);
};

struct Message {
    std::string role;  // "system", "user", "assistant" or "tool"
    std::string content;
    std::optional<std::string> thinking;
    std::optional<std::vector<ToolCall>> toolCalls;
    std::optional<std::string> toolName;

    Message(std::string role, std::string content, std::optional<std::string> thinking = std::nullopt,
            std::optional<std::vector<ToolCall>> toolCalls = std::nullopt,
            std::optional<std::string> toolName = std::nullopt);
    bool operator==(const Message&) const = default;

    // "role" and "content" always; the optional fields only when present.
    json::Json toJson() const;
    // "role" and "content" are required texts; throws json::DecodeError.
    static Message fromJson(const json::Json& value);
};

// One tool offered to the model. Only ever written.
struct ToolSpec {
    struct Function {
        std::string name;
        std::string description;
        JSONValue parameters;  // the JSON schema of the arguments
    };

    std::string type = "function";
    Function function;

    ToolSpec(std::string name, std::string description, JSONValue parameters);
    json::Json toJson() const;
};

// One piece of a streamed answer as handed to the caller of a chat.
struct Chunk {
    enum class Kind { content, toolCalls, done };

    Kind kind = Kind::done;
    std::string text;                 // content: a non-empty piece of the answer
    std::vector<ToolCall> toolCalls;  // toolCalls: the calls of one streamed line

    static Chunk content(std::string text);
    static Chunk calls(std::vector<ToolCall> calls);
    static Chunk done();
};

}  // namespace corvane::Ollama
