#pragma once
// The 14 tools the server offers, in the order tools/list gives them. Each tool
// is one row: its name, texts and hints, its arguments with their defaults and
// ranges, and its handler. The handler reads its arguments through the row, so
// the default and the bounds a schema states are the ones a call gets.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MCPServer.hpp"
#include "Platform/SystemServices.hpp"

namespace corvane::server {

class ToolMail;

// One argument of a tool, as its schema publishes it and its handler reads it.
struct ToolArgument {
    enum class Kind {
        text,   // "string": only a JSON string, the empty one included; any other value is refused
        id,     // "integer": a message id, an integer or a strictly written decimal string; else refused
        count,  // "integer": a whole number (a double truncated), clamped into its range
        flag,   // "boolean": a JSON boolean; left out, the default; any other kind is refused
    };
    std::string name{};
    Kind kind = Kind::text;
    // Only texts and ids are ever required.
    bool required = false;
    // What a call that leaves the argument out gets, and the schema's
    // "default": an integer for a count, a boolean for a flag, else null.
    mcp::Value defaultValue{};
    // The range of a count, into which a value is clamped silently; no
    // maximum: no upper bound. The schema has no key for either; a description
    // may state the maximum.
    int64_t minimum = 0;
    std::optional<int64_t> maximum{};
    // The schema's "description", in which "{default}" and "{max}" stand for
    // the numbers above; empty: none.
    std::string description{};

    std::string_view schemaType() const;
    // The description as published, its numbers filled in. Throws
    // std::logic_error when it names a number the argument does not have.
    std::string publishedDescription() const;
};

// Hints about a tool's behaviour; an absent hint is not sent.
struct ToolHints {
    std::optional<bool> destructive, idempotent, openWorld, readOnly;
};

class ToolCall;
using ToolHandler = std::function<mcp::CallToolResult(ToolMail&, const ToolCall&)>;

struct ToolRow {
    std::string name{};
    std::string title{};
    std::string description{};
    std::vector<ToolArgument> arguments{};
    ToolHints hints{};
    // The detail of the invalid-params answer when a required argument is
    // absent; empty for a tool without required arguments.
    std::string missing{};
    // The call waits on the person (the send dialog).
    bool waitsOnPerson = false;
    // Runs the tool's one operation once the required arguments are there.
    ToolHandler handler{};

    const ToolArgument* argument(std::string_view name) const;
    // The descriptor tools/list gives.
    mcp::Tool descriptor() const;
};

// The arguments of one call, read as its tool's row says. Asking for an
// argument the row does not declare, or as another kind, throws
// std::logic_error: a handler cannot read what its schema does not publish.
class ToolCall {
public:
    // The arguments object as the call carries it; none when it has none.
    ToolCall(const ToolRow& row, const std::optional<mcp::Value>& arguments, CancelToken* cancel)
        : row_(row), arguments_(arguments), cancel_(cancel) {}

    // The row's default when left out (or not a number), else the value
    // clamped into the row's range.
    int64_t count(std::string_view name) const;
    // A JSON boolean as it is; the row's default when left out. Any other
    // kind is refused (mcp::MCPError), and callTool refuses it before the
    // handler runs.
    bool flag(std::string_view name) const;
    std::optional<std::string> text(std::string_view name) const;
    std::optional<int64_t> id(std::string_view name) const;
    // A required argument, which hasRequired() found present.
    std::string requiredText(std::string_view name) const;
    int64_t requiredID(std::string_view name) const;

    // Every required argument is given, of whatever kind.
    bool hasRequired() const;
    // The row's invalid-params answer for a missing required argument.
    mcp::CallToolResult missing() const;
    // Refuses (mcp::MCPError, invalid params) the first text, id or flag
    // given as a value its reader does not take, naming it: "<name> must be
    // a string", "<name> must be a whole number", "<name> must be true or
    // false". Read as absent it would answer that a given argument is
    // missing, or do without what the caller asked for. Counts are read
    // leniently and are not refused.
    void refuseWrongKinds() const;

    CancelToken* cancel() const { return cancel_; }
    const ToolRow& row() const { return row_; }

private:
    bool given(const std::string& name) const;
    const ToolArgument& declared(std::string_view name, ToolArgument::Kind kind) const;
    const ToolArgument& requiredOne(std::string_view name, ToolArgument::Kind kind) const;

    const ToolRow& row_;
    const std::optional<mcp::Value>& arguments_;
    CancelToken* cancel_;
};

// The rows, in table order.
const std::vector<ToolRow>& toolRows();
// The rows as that desktop names its places ("this Mac" and the menu bar app,
// or "this computer" and the app in the tray); toolRows() are this system's.
std::vector<ToolRow> toolRows(platform::Desktop desktop);
// The row of that exact name; none when the server offers no such tool.
const ToolRow* findTool(std::string_view name);
// The rows' descriptors, as tools/list gives them.
const std::vector<mcp::Tool>& toolTable();

}  // namespace corvane::server
