/*
 * Turns a tools/call request into a result. The name is looked up in the tool table, the row and
 * the request's arguments are bound together in a ToolCall, and the row's handler reads its
 * arguments back through that ToolCall. Two checks run before the handler, first that the required
 * arguments are there and then that the given ones have the right kind, and the required accessors
 * rely on both. Exceptions thrown by the checks or the handler become failed results in callTool.
 */
#include "ToolHandlers.hpp"

#include <algorithm>
#include <stdexcept>

#include "HelperUsage.hpp"
#include "Mailbox.hpp"
#include "ToolMail.hpp"
#include "ToolResults.hpp"
#include "ToolTable.hpp"

namespace corvane::server {

namespace {
namespace ToolHandlers_cpp {

const char* kindName(ToolArgument::Kind kind) {
    switch (kind) {
        case ToolArgument::Kind::text:
            return "text";
        case ToolArgument::Kind::id:
            return "id";
        case ToolArgument::Kind::count:
            return "count";
        case ToolArgument::Kind::flag:
            return "flag";
    }
    return "argument";
}

}  // namespace ToolHandlers_cpp
}  // namespace

// A wrong name or kind here is a mismatch between handler and table, not a bad request, so it
// throws std::logic_error instead of an invalid-params error.
const ToolArgument& ToolCall::declared(std::string_view name, ToolArgument::Kind kind) const {
    const ToolArgument* a = row_.argument(name);
    if (!a || a->kind != kind)
        throw std::logic_error("the tool " + row_.name + " has no " + ToolHandlers_cpp::kindName(kind) + " argument " +
                               std::string(name));
    return *a;
}

// Asking for an optional argument as required throws even when the caller happened to give it, so
// the mismatch shows on the first call.
const ToolArgument& ToolCall::requiredOne(std::string_view name, ToolArgument::Kind kind) const {
    const ToolArgument& a = declared(name, kind);
    if (!a.required) throw std::logic_error("the argument " + a.name + " of the tool " + row_.name + " is optional");
    return a;
}

int64_t ToolCall::count(std::string_view name) const {
    const ToolArgument& a = declared(name, ToolArgument::Kind::count);
    // With minimum 1, maximum 50 and default 20, a given 500 becomes 50, 0 becomes 1 and a text
    // becomes 20. The default is clamped too, and the maximum is applied last, so it wins over a
    // larger minimum.
    int64_t value = std::max(intArgument(arguments_, a.name, a.defaultValue.get<int64_t>()), a.minimum);
    if (a.maximum) value = std::min(value, *a.maximum);
    return value;
}

bool ToolCall::flag(std::string_view name) const {
    const ToolArgument& a = declared(name, ToolArgument::Kind::flag);
    return boolArgument(arguments_, a.name).value_or(a.defaultValue.get<bool>());
}

std::optional<std::string> ToolCall::text(std::string_view name) const {
    // In a handler run by callTool an empty optional means the argument was absent, since
    // refuseWrongKinds has already turned away a value of another kind.
    return stringArgument(arguments_, declared(name, ToolArgument::Kind::text).name);
}

std::optional<int64_t> ToolCall::id(std::string_view name) const {
    return int64Argument(arguments_, declared(name, ToolArgument::Kind::id).name);
}

std::string ToolCall::requiredText(std::string_view name) const {
    // value() throws on an empty optional; hasRequired and refuseWrongKinds, run before the
    // handler, keep that from happening.
    return stringArgument(arguments_, requiredOne(name, ToolArgument::Kind::text).name).value();
}

int64_t ToolCall::requiredID(std::string_view name) const {
    return int64Argument(arguments_, requiredOne(name, ToolArgument::Kind::id).name).value();
}

// A key whose value is JSON null counts as given: a required text set to null passes hasRequired
// and is then refused as "must be a string".
bool ToolCall::given(const std::string& name) const {
    return arguments_ && arguments_->is_object() && arguments_->contains(name);
}

bool ToolCall::hasRequired() const {
    return std::all_of(row_.arguments.begin(), row_.arguments.end(), [this](const ToolArgument& a) {
        if (!a.required) return true;
        // Only these two kinds are refused outright by type, which the required accessors need.
        // all_of stops at the first absent argument, so a badly declared row throws only once the
        // required ones before it are given.
        if (a.kind != ToolArgument::Kind::text && a.kind != ToolArgument::Kind::id)
            throw std::logic_error("the argument " + a.name + " of the tool " + row_.name + " cannot be required");
        return given(a.name);
    });
}

void ToolCall::refuseWrongKinds() const {
    for (const auto& a : row_.arguments) {
        if (!given(a.name)) continue;
        switch (a.kind) {
            case ToolArgument::Kind::text:
                if (!stringArgument(arguments_, a.name))
                    throw mcp::MCPError::invalidParams(a.name + " must be a string");
                break;
            case ToolArgument::Kind::id:
                // A text such as "42" passes, because int64Argument reads decimal strings as well
                // as integers.
                if (!int64Argument(arguments_, a.name))
                    throw mcp::MCPError::invalidParams(a.name + " must be a whole number");
                break;
            case ToolArgument::Kind::flag:
                // Called only for its exception; the value is read again by flag().
                boolArgument(arguments_, a.name);
                break;
            // A count of the wrong kind is let through, and count() then uses the default.
            case ToolArgument::Kind::count:
                break;
        }
    }
}

mcp::CallToolResult ToolCall::missing() const { return fail(mcp::MCPError::invalidParams(row_.missing)); }

bool waitsOnPerson(const std::string& tool) {
    const ToolRow* row = findTool(tool);
    return row && row->waitsOnPerson;
}

mcp::CallToolResult callTool(const ToolRow& row, ToolMail& mail, const mcp::CallToolRequest& request) {
    // No arguments and an empty map are the same.
    const ToolCall call(row, request.arguments, request.cancel.get());
    try {
        if (!call.hasRequired()) return call.missing();
        // An argument given as a value of another kind is refused before
        // anything is done.
        call.refuseWrongKinds();
        return row.handler(mail, call);
    } catch (const std::exception& e) {
        return fail(e);
    } catch (...) {
        return mcp::CallToolResult::failure(unexpectedFailure("unknown"));
    }
}

mcp::CallToolResult handleToolCall(ToolMail& mail, const mcp::CallToolRequest& request) {
    // Recorded before the lookup, so a call to an unknown tool counts as use too.
    HelperUsage::recordUse(std::chrono::system_clock::now());
    const ToolRow* row = findTool(request.name);
    if (!row) return fail(mcp::MCPError::methodNotFound("Unknown tool " + request.name));
    return callTool(*row, mail, request);
}

mcp::CallToolResult handleToolCall(Mailbox& mailbox, const mcp::CallToolRequest& request) {
    MailboxToolMail mail(mailbox);
    return handleToolCall(mail, request);
}

}  // namespace corvane::server
