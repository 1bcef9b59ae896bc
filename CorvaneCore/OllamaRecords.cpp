/*
 * Turns the records of a chat into JSON and back. A message carries its tool calls with it:
 * Message::toJson writes each one through ToolCall::toJson, and Message::fromJson reads each one
 * through ToolCall::fromJson, so one malformed call makes the whole message fail with a thrown
 * error. ToolSpec is only written, and Chunk never passes through JSON here.
 */
#include "OllamaRecords.hpp"

#include <nlohmann/json.hpp>

namespace corvane::Ollama {

// Inside the initialiser parentheses the names mean the parameters, not the fields they hide, so
// each argument is moved into its own field.
ToolCall::Function::Function(std::string name, JSONValue arguments)
    : name(std::move(name)), arguments(std::move(arguments)) {}

ToolCall::ToolCall(Function function) : function(std::move(function)) {}

json::Json ToolCall::toJson() const {
    // A braced list whose entries are all pairs starting with a string becomes an object, so a
    // call named "add" with arguments {"a":1} gives
    // {"function":{"name":"add","arguments":{"a":1}}}.
    return {{"function", {{"name", function.name}, {"arguments", function.arguments.toJson()}}}};
}

ToolCall ToolCall::fromJson(const json::Json& value) {
    json::requireObject(value, "tool call");
    auto fn = value.find("function");
    if (fn == value.end()) throw json::DecodeError("missing key function");
    json::requireObject(*fn, "function");
    ToolCall call;
    call.function.name = json::requireString(*fn, "name");
    // A null "arguments" is a value of its own, so it is looked up directly.
    auto args = fn->find("arguments");
    if (args == fn->end()) throw json::DecodeError("missing key arguments");
    call.function.arguments = JSONValue::fromJson(*args);
    return call;
}

Message::Message(std::string role, std::string content, std::optional<std::string> thinking,
                 std::optional<std::vector<ToolCall>> toolCalls, std::optional<std::string> toolName)
    : role(std::move(role)),
      content(std::move(content)),
      thinking(std::move(thinking)),
      toolCalls(std::move(toolCalls)),
      toolName(std::move(toolName)) {}

json::Json Message::toJson() const {
    json::Json out = {{"role", role}, {"content", content}};
    if (thinking) out["thinking"] = *thinking;
    // An empty list is still present and is written as "tool_calls": []; only an unset one leaves
    // the key out.
    if (toolCalls) {
        json::Json calls = json::Json::array();
        for (const auto& c : *toolCalls) calls.push_back(c.toJson());
        out["tool_calls"] = std::move(calls);
    }
    if (toolName) out["tool_name"] = *toolName;
    return out;
}

Message Message::fromJson(const json::Json& value) {
    json::requireObject(value, "message");
    Message m(json::requireString(value, "role"), json::requireString(value, "content"));
    m.thinking = json::optionalString(value, "thinking");
    if (const json::Json* calls = json::member(value, "tool_calls")) {
        if (!calls->is_array()) throw json::DecodeError("tool_calls is not an array");
        std::vector<ToolCall> list;
        list.reserve(calls->size());
        for (const auto& c : *calls) list.push_back(ToolCall::fromJson(c));
        m.toolCalls = std::move(list);
    }
    m.toolName = json::optionalString(value, "tool_name");
    return m;
}

ToolSpec::ToolSpec(std::string name, std::string description, JSONValue parameters)
    : function{std::move(name), std::move(description), std::move(parameters)} {}

json::Json ToolSpec::toJson() const {
    return {{"type", type},
            {"function",
             {{"name", function.name},
              {"description", function.description},
              {"parameters", function.parameters.toJson()}}}};
}

Chunk Chunk::content(std::string text) {
    Chunk c;
    c.kind = Kind::content;
    c.text = std::move(text);
    return c;
}

Chunk Chunk::calls(std::vector<ToolCall> calls) {
    Chunk c;
    c.kind = Kind::toolCalls;
    c.toolCalls = std::move(calls);
    return c;
}

// A default Chunk already has kind done, with no text and no calls.
Chunk Chunk::done() { return Chunk(); }

}  // namespace corvane::Ollama
